import importlib

import _quarnel


def test_version_and_docstring():
    assert _quarnel.__version__ == "1.7.0"
    assert _quarnel.__doc__ == "Python module for quarnel PDF library."


def test_inf_is_int():
    assert type(_quarnel.INF) is int
    assert _quarnel.INF == 2147483647


def test_matrix_identity_is_tuple_of_floats():
    m = _quarnel.MATRIX_IDENTITY
    assert isinstance(m, tuple)
    assert m == (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)
    assert all(type(v) is float for v in m)


def test_import_twice_gives_same_module():
    assert importlib.import_module("_quarnel") is _quarnel
    assert importlib.reload is not None
