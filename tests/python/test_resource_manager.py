"""PDFResourceManager font ids."""
import pytest

import _quarnel as q


class Spec:
    def __init__(self, objid):
        self.objid = objid


def test_font_ids_with_caching():
    m = q.PDFResourceManager()
    assert m.caching is True
    assert [m.get_font(None, {}), m.get_font(7, {}), m.get_font(7, {}), m.get_font(0, object())] == [1, 2, 2, 3]
    assert m.get_font(None, Spec(7)) == 2


def test_font_ids_without_caching():
    m = q.PDFResourceManager(caching=False)
    assert [m.get_font(7, {}) for _ in range(3)] == [1, 2, 3]


@pytest.mark.parametrize("spec", [Spec(0), Spec("7"), Spec(-3), {}])
def test_unusable_spec_objids_give_fresh_ids(spec):
    m = q.PDFResourceManager()
    assert [m.get_font(None, spec), m.get_font(None, spec)] == [1, 2]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: q.PDFResourceManager(caching=1), TypeError),
        (lambda: q.PDFResourceManager().get_font(-1, {}), OverflowError),
        (lambda: q.PDFResourceManager().get_font("7", {}), TypeError),
    ],
)
def test_argument_errors(call, error):
    with pytest.raises(error):
        call()
