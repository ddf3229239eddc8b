"""CMapDB, the CMap classes and the loader of CMap data files. Every data file
is written by the tests into a temporary directory reached through CMAP_PATH
or through the `cmap` folder of a temporary copy of the stand-in pdfminer
package."""
import gzip
import json
import os
import pathlib
import shutil
import socket
import sys
import types

import pytest

import _quarnel as q

SUPPORT = pathlib.Path(__file__).resolve().parent / "support"


@pytest.fixture
def dirs(tmp_path, monkeypatch):
    """CMAP_PATH and the package's cmap folder, both empty, both searched."""
    env = tmp_path / "env"
    env.mkdir()
    root = tmp_path / "pkgroot"
    shutil.copytree(SUPPORT / "pdfminer", root / "pdfminer")
    monkeypatch.setenv("CMAP_PATH", str(env))
    monkeypatch.syspath_prepend(str(root))
    for name in list(sys.modules):
        if name == "pdfminer" or name.startswith("pdfminer."):
            monkeypatch.delitem(sys.modules, name)
    return types.SimpleNamespace(env=env, pkg=root / "pdfminer" / "cmap", tmp=tmp_path)


def write(directory, name, data, raw=False):
    """The data file of `name`: `data` as JSON (or as given text when raw), gzipped."""
    path = directory / f"{name}.json.gz"
    path.parent.mkdir(parents=True, exist_ok=True)
    text = data if raw else json.dumps(data)
    path.write_bytes(gzip.compress(text.encode() if isinstance(text, str) else text))
    return path


def code2cid_of(name):
    return q.CMapDB.get_cmap(name).code2cid


# --- registration and names -----------------------------------------------------------


def test_registration_order():
    names = ["CMap", "IdentityCMap", "IdentityCMapByte", "UnicodeMap", "CMapDB"]
    order = list(vars(q))
    positions = [order.index(n) for n in names]
    assert positions == sorted(positions)
    assert order.index("CMapDB") > order.index("MATRIX_IDENTITY")


@pytest.mark.parametrize("cls", ["CMap", "IdentityCMap", "IdentityCMapByte", "UnicodeMap", "CMapDB"])
def test_classes_are_final(cls):
    with pytest.raises(TypeError):
        type("Sub", (getattr(q, cls),), {})


def test_cmapdb_has_no_constructor():
    with pytest.raises(TypeError):
        q.CMapDB()


@pytest.mark.parametrize("method", ["get_cmap", "get_unicode_map", "is_vertical", "is_identity_cmap"])
def test_cmapdb_names_must_be_str(method):
    with pytest.raises(TypeError, match="argument 'name'"):
        getattr(q.CMapDB, method)(b"Identity-H")


@pytest.mark.parametrize(
    "predicate, name, expected",
    [
        ("is_vertical", "UniJIS-UCS2-V", True),
        ("is_vertical", "UniJIS-UCS2-H", False),
        ("is_vertical", "", False),
        ("is_vertical", "v", False),
        ("is_identity_cmap", "Identity-H", True),
        ("is_identity_cmap", "DLIdent-V", True),
        ("is_identity_cmap", "Identity-\0V", False),
        ("is_identity_cmap", "identity-h", False),
        ("is_identity_cmap_byte", "OneByteIdentityV", True),
        ("is_identity_cmap_byte", "OneByteIdentity", False),
        ("is_cjk_2byte_cmap", "H", True),
        ("is_cjk_2byte_cmap", "90ms-RKSJ-V", True),
        ("is_cjk_2byte_cmap", "UniCNS-UTF16-H", True),
        ("is_cjk_2byte_cmap", "UniCNS-UCS2-H", False),
        ("is_cjk_2byte_cmap", "Identity-H", False),
    ],
)
def test_name_predicates(predicate, name, expected):
    assert getattr(q.CMapDB, predicate)(name) is expected


@pytest.mark.parametrize(
    "name, cls, vertical",
    [
        ("Identity-H", "IdentityCMap", False),
        ("Identity-V", "IdentityCMap", True),
        ("\0Identity-V", "IdentityCMap", True),
        ("Iden\0tity-V\0", "IdentityCMap", True),
        ("DLIdent-H", "IdentityCMap", False),
        ("OneByteIdentityH", "IdentityCMapByte", False),
        ("OneByteIdentityV", "IdentityCMapByte", True),
    ],
)
def test_identity_names_need_no_file(name, cls, vertical, monkeypatch):
    # Nothing is read: even a missing pdfminer package does not matter.
    monkeypatch.setitem(sys.modules, "pdfminer", None)
    cmap = q.CMapDB.get_cmap(name)
    assert type(cmap).__name__ == cls
    # Vertical writing does not change decoding; an identity map of the
    # same flag decodes the same.
    assert cmap.decode(b"\x00\x41\x42") == getattr(q, cls)(vertical).decode(b"\x00\x41\x42")


def test_identity_unicode_map_needs_a_file(dirs):
    with pytest.raises(KeyError) as e:
        q.CMapDB.get_unicode_map("Identity-H")
    assert e.value.args[0] == "CMap not found: to-unicode-Identity-H"


# --- decoding and the views ----------------------------------------------------------


@pytest.mark.parametrize(
    "make, data, expected",
    [
        (q.CMap, b"", ()),
        (q.CMap, b"\x00\x41\xff", ()),
        (q.IdentityCMap, b"\x00\x41\x42", (65,)),
        (q.IdentityCMap, b"\xff\xff", (65535,)),
        (q.IdentityCMapByte, b"\x41\x42", (65, 66)),
        (lambda: q.IdentityCMapByte(vertical=True), b"\x00", (0,)),
    ],
)
def test_decode(make, data, expected):
    cmap = make()
    for wrap in (bytes, bytearray, memoryview):
        assert cmap.decode(wrap(data)) == expected


@pytest.mark.parametrize("cls", ["CMap", "IdentityCMap", "IdentityCMapByte"])
@pytest.mark.parametrize("bad", ["AB", 5, None])
def test_decode_refuses_non_buffers(cls, bad):
    with pytest.raises(TypeError) as e:
        getattr(q, cls)().decode(bad)
    assert str(e.value) == f"{cls}.decode expects a bytes-like object"


def test_identity_vertical_must_be_a_bool():
    with pytest.raises(TypeError, match="argument 'vertical'"):
        q.IdentityCMap(1)


def test_empty_maps():
    cmap, umap = q.CMap(), q.UnicodeMap()
    assert repr(cmap) == "<CMap: ?>" and repr(umap) == "<UnicodeMap: ?>"
    assert cmap.attrs == {} and cmap.code2cid == {} and umap.cid2unichr == {}
    assert umap.get_unichr(0) is None and umap.get_unichr(4294967295) is None


@pytest.mark.parametrize("cid, error", [(-1, OverflowError), (4294967296, OverflowError), ("1", TypeError)])
def test_get_unichr_argument_errors(cid, error):
    with pytest.raises(error):
        q.UnicodeMap().get_unichr(cid)


# --- loading a CMap --------------------------------------------------------------------


def test_loaded_cmap(dirs):
    write(dirs.env, "Test-H", {"CODE2CID": {"129": {"64": 633}, "32": 1, "1": {"2": {"3": 7}}}})
    cmap = q.CMapDB.get_cmap("Test-H")
    assert repr(cmap) == "<CMap: Test-H>"
    assert cmap.attrs == {"CMapName": "Test-H"}
    assert cmap.code2cid == {129: {64: 633}, 32: 1, 1: {2: {3: 7}}}
    assert cmap.decode(b"\x81\x40 \x01\x02\x03\x99") == (633, 1, 7)
    # The views are cached: the same object, Python's changes kept, decoding unaffected.
    view = cmap.code2cid
    view[5] = 5
    assert cmap.code2cid is view and cmap.code2cid[5] == 5
    assert cmap.attrs is cmap.attrs
    assert cmap.decode(b"\x05") == ()


@pytest.mark.parametrize(
    "name, data, vertical",
    [
        ("Test-V", {"CODE2CID": {}}, True),
        ("Test-H", {"CODE2CID": {}}, False),
        ("Test-H", {"CODE2CID": {}, "IS_VERTICAL": True}, True),
        ("Test-V", {"CODE2CID": {}, "IS_VERTICAL": False}, False),
        ("Test-V", {"CODE2CID": {}, "IS_VERTICAL": "false"}, True),  # not a boolean: the name decides
        ("Test-H", {"CODE2CID": {}, "IS_VERTICAL": 1}, False),
    ],
)
def test_writing_direction(dirs, name, data, vertical):
    write(dirs.env, name, data)
    attrs = q.CMapDB.get_cmap(name).attrs
    expected = {"CMapName": name, "WMode": "1"} if vertical else {"CMapName": name}
    assert attrs == expected


@pytest.mark.parametrize(
    "tree, expected",
    [
        ({"+65": 1}, {65: 1}),
        ({"065": 1}, {65: 1}),
        ({"0000000000065": 1}, {65: 1}),
        ({"255": 4294967295}, {255: 4294967295}),
        ({"0": 0}, {0: 0}),
        ({"1": {}}, {}),
        # 7, 07 and +7 are one code; of them the key sorting last in byte order ("7") wins.
        ({"7": 3, "07": 2, "+7": 1}, {7: 3}),
    ],
)
def test_code_tree_keys_and_values(dirs, tree, expected):
    write(dirs.env, "K", {"CODE2CID": tree})
    assert code2cid_of("K") == expected


def test_duplicate_key_last_one_wins(dirs):
    write(dirs.env, "D", '{"CODE2CID": {"65": 1, "65": 2}, "CODE2CID": {"66": 3, "66": 4}}', raw=True)
    assert code2cid_of("D") == {66: 4}


@pytest.mark.parametrize(
    "text, message",
    [
        ('{"CODE2CID": {"256": 1}}', "CODE2CID key out of range: 256"),
        ('{"CODE2CID": {"65535": 1}}', "CODE2CID key out of range: 65535"),
        ('{"CODE2CID": {"70000": 1}}', "CODE2CID key is not int: 70000"),
        ('{"CODE2CID": {"-1": 1}}', "CODE2CID key is not int: -1"),
        ('{"CODE2CID": {"1.0": 1}}', "CODE2CID key is not int: 1.0"),
        ('{"CODE2CID": {"": 1}}', "CODE2CID key is not int: "),
        ('{"CODE2CID": {"+": 1}}', "CODE2CID key is not int: +"),
        ('{"CODE2CID": {" 1": 1}}', "CODE2CID key is not int:  1"),
        ('{"CODE2CID": {"1": {"x": 1}}}', "CODE2CID key is not int: x"),
        ('{"CODE2CID": {"1": 4294967296}}', "CODE2CID cid out of range"),
        ('{"CODE2CID": {"1": 18446744073709551615}}', "CODE2CID cid out of range"),
        ('{"CODE2CID": {"1": -1}}', "CODE2CID values must be objects or integers"),
        ('{"CODE2CID": {"1": 1.5}}', "CODE2CID values must be objects or integers"),
        ('{"CODE2CID": {"1": 1e2}}', "CODE2CID values must be objects or integers"),
        ('{"CODE2CID": {"1": "5"}}', "CODE2CID values must be objects or integers"),
        ('{"CODE2CID": {"1": null}}', "CODE2CID values must be objects or integers"),
        ('{"CODE2CID": {"1": [5]}}', "CODE2CID values must be objects or integers"),
        ('{"CODE2CID": {"1": true}}', "CODE2CID values must be objects or integers"),
        ('{"CODE2CID": {"1": 99999999999999999999999}}', "CODE2CID values must be objects or integers"),
        ('{"CODE2CID": []}', "CODE2CID must be an object"),
        ('{"CODE2CID": 5}', "CODE2CID must be an object"),
        ('{"IS_VERTICAL": true}', "CODE2CID missing from CMap data"),
        ("[1, 2]", "CODE2CID missing from CMap data"),
        ('"CODE2CID"', "CODE2CID missing from CMap data"),
    ],
)
def test_cmap_data_errors(dirs, text, message):
    write(dirs.env, "Bad", text, raw=True)
    with pytest.raises(ValueError) as e:
        q.CMapDB.get_cmap("Bad")
    assert str(e.value) == message


def test_first_failure_wins_in_key_order(dirs):
    # Entries are walked in byte order of their keys: "1" before "2".
    write(dirs.env, "Order", '{"CODE2CID": {"2": "x", "1": {"300": 1}}}', raw=True)
    with pytest.raises(ValueError, match="CODE2CID key out of range: 300"):
        q.CMapDB.get_cmap("Order")


def test_code2cid_view_refuses_a_code_that_prefixes_another(dirs):
    write(dirs.env, "Prefix", {"CODE2CID": {"1": {"2": 5}, "1": 4}})
    assert code2cid_of("Prefix") == {1: 4}  # duplicate key: only the last exists
    write(dirs.env, "Prefix2", '{"CODE2CID": {"1": 4, "+1": {"2": 5}}}', raw=True)
    cmap = q.CMapDB.get_cmap("Prefix2")
    assert cmap.decode(b"\x01\x02\x01") == (5, 4)
    for _ in range(2):  # nothing is cached after the failure; the next access tries again
        with pytest.raises(TypeError):
            cmap.code2cid


# --- the data file itself ------------------------------------------------------------------


def nested_arrays(depth):
    """A CMap file whose deepest value is `depth` levels of arrays and objects."""
    return '{"CODE2CID": {}, "extra": ' + "[" * (depth - 1) + "]" * (depth - 1) + "}"


@pytest.mark.parametrize(
    "content, ok",
    [
        (nested_arrays(128), True),
        (nested_arrays(129), False),
        ('{"CODE2CID": {}, "s": "' + "[" * 500 + '"}', True),  # brackets inside strings do not nest
        ('{"CODE2CID": {}}  \n\t\r ', True),
        ('  {"CODE2CID": {}}', True),
        (" " * (3 << 20) + '{"CODE2CID": {}}', True),  # inflates to many output buffers per read
        ('{"CODE2CID": {}} {}', False),
        ('{"CODE2CID": {}} x', False),
        ('{"CODE2CID": {}', False),
        ("", False),
        ('{"CODE2CID": {"1": "\xff"}}'.encode("latin-1"), False),  # not UTF-8
    ],
)
def test_json_rules(dirs, content, ok):
    write(dirs.env, "J", content, raw=True)
    if ok:
        assert q.CMapDB.get_cmap("J").code2cid == {}
    else:
        with pytest.raises(ValueError) as e:
            q.CMapDB.get_cmap("J")
        canonical = os.path.realpath(dirs.env / "J.json.gz")
        assert str(e.value).startswith(f"failed to parse {canonical}: ")


def test_code_tree_nested_to_the_limit(dirs):
    # The top object, CODE2CID and 126 levels below it: a code of 127 bytes.
    depth = 128
    text = '{"CODE2CID": ' + '{"1": ' * (depth - 1) + "9" + "}" * (depth - 1) + "}"
    write(dirs.env, "Deep", text, raw=True)
    assert q.CMapDB.get_cmap("Deep").decode(b"\x01" * 127) == ()  # longer than four bytes: never decoded
    write(dirs.env, "Deeper", '{"x": ' + text + "}", raw=True)
    with pytest.raises(ValueError, match="failed to parse"):
        q.CMapDB.get_cmap("Deeper")


@pytest.mark.parametrize(
    "make",
    [
        lambda p: p.write_text('{"CODE2CID": {}}'),  # plain JSON, not gzip
        lambda p: p.write_bytes(__import__("zlib").compress(b'{"CODE2CID": {}}')),  # zlib framing
        lambda p: p.write_bytes(gzip.compress(b'{"CODE2CID": {}}')[:-12]),  # truncated
        lambda p: p.write_bytes(b""),
        lambda p: p.mkdir(),  # a directory carrying the file's name
    ],
)
def test_unreadable_data_files(dirs, make):
    make(dirs.env / "U.json.gz")
    with pytest.raises(ValueError, match=r"^failed to parse .*U\.json\.gz: "):
        q.CMapDB.get_cmap("U")


def test_decompressed_size_is_capped(dirs):
    cap = 64 << 20
    write(dirs.env, "Big", b" " * cap + b'{"CODE2CID": {}}', raw=True)
    with pytest.raises(ValueError, match="failed to parse"):
        q.CMapDB.get_cmap("Big")


def test_bytes_after_the_gzip_member_are_not_read(dirs):
    path = write(dirs.env, "Tail", {"CODE2CID": {"1": 2}})
    with open(path, "ab") as f:
        f.write(b"garbage")
    assert code2cid_of("Tail") == {1: 2}


def test_unopenable_file(dirs):
    if os.geteuid() == 0:
        # File permissions do not stop root; a socket in the file's place
        # opens for nobody.
        path = dirs.env / "Locked.json.gz"
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(str(path))
        listener.close()
    else:
        path = write(dirs.env, "Locked", {"CODE2CID": {}})
        path.chmod(0)
    with pytest.raises(ValueError, match=r"^failed to open .*Locked\.json\.gz: "):
        q.CMapDB.get_cmap("Locked")


def test_nothing_is_cached(dirs):
    write(dirs.env, "Live", {"CODE2CID": {"1": 1}})
    assert code2cid_of("Live") == {1: 1}
    write(dirs.env, "Live", {"CODE2CID": {"1": 2}})
    assert code2cid_of("Live") == {1: 2}
    (dirs.env / "Live.json.gz").unlink()
    with pytest.raises(KeyError):
        q.CMapDB.get_cmap("Live")


# --- where files are searched ---------------------------------------------------------------


def test_cmap_path_comes_first(dirs):
    write(dirs.env, "X", {"CODE2CID": {"1": 1}})
    write(dirs.pkg, "X", {"CODE2CID": {"1": 2}})
    assert code2cid_of("X") == {1: 1}


def test_package_folder_comes_second(dirs):
    write(dirs.pkg, "X", {"CODE2CID": {"1": 2}})
    assert code2cid_of("X") == {1: 2}


def test_without_cmap_path_the_package_folder_still_serves(dirs, monkeypatch):
    write(dirs.pkg, "X", {"CODE2CID": {"1": 2}})
    monkeypatch.delenv("CMAP_PATH")
    assert code2cid_of("X") == {1: 2}


def test_cmap_path_that_is_not_unicode_counts_as_unset(dirs, monkeypatch):
    odd = os.fsencode(dirs.tmp) + b"/\xff"
    os.mkdir(odd)
    with open(odd + b"/X.json.gz", "wb") as f:
        f.write(gzip.compress(b'{"CODE2CID": {"1": 1}}'))
    write(dirs.pkg, "X", {"CODE2CID": {"1": 2}})
    monkeypatch.setitem(os.environb, b"CMAP_PATH", odd)
    assert code2cid_of("X") == {1: 2}


def test_cmap_path_is_one_path_not_a_list(dirs, monkeypatch):
    write(dirs.env, "X", {"CODE2CID": {}})
    monkeypatch.setenv("CMAP_PATH", f"{dirs.tmp}/nothing:{dirs.env}")
    with pytest.raises(KeyError):
        q.CMapDB.get_cmap("X")


def test_default_directory_is_not_searched_when_cmap_path_is_set(dirs):
    # /usr/share/pdfminer/ normally does not exist here; the lookup must end
    # with "not found" whatever it holds, as CMAP_PATH is set.
    with pytest.raises(KeyError) as e:
        q.CMapDB.get_cmap("UniJIS-UCS2-H")
    assert e.value.args[0] == "CMap not found: UniJIS-UCS2-H"


def test_cmap_path_that_is_a_symlink_is_followed(dirs, monkeypatch):
    write(dirs.env, "X", {"CODE2CID": {"1": 1}})
    link = dirs.tmp / "link"
    link.symlink_to(dirs.env)
    monkeypatch.setenv("CMAP_PATH", str(link))
    assert code2cid_of("X") == {1: 1}


@pytest.mark.parametrize(
    "failure",
    [
        lambda mp: mp.setitem(sys.modules, "pdfminer", None),  # the import fails
        lambda mp: mp.setitem(sys.modules, "pdfminer", types.ModuleType("pdfminer")),  # no __file__
    ],
)
def test_package_problems_end_every_file_load(dirs, monkeypatch, failure):
    write(dirs.env, "X", {"CODE2CID": {}})
    write(dirs.env, "to-unicode-X", {"CID2UNICHR_H": {}})
    failure(monkeypatch)
    with pytest.raises((ImportError, AttributeError)):
        q.CMapDB.get_cmap("X")
    with pytest.raises((ImportError, AttributeError)):
        q.CMapDB.get_unicode_map("X")


def test_package_file_that_is_not_a_str(dirs, monkeypatch):
    write(dirs.env, "X", {"CODE2CID": {}})
    fake = types.ModuleType("pdfminer")
    fake.__file__ = 42
    monkeypatch.setitem(sys.modules, "pdfminer", fake)
    with pytest.raises(TypeError):
        q.CMapDB.get_cmap("X")


def test_names_that_could_leave_the_directory_are_not_found(dirs):
    outside = dirs.tmp / "outside"
    write(outside, "X", {"CODE2CID": {}})
    write(dirs.tmp, "Up", {"CODE2CID": {}})
    write(dirs.env / "sub", "Inner", {"CODE2CID": {}})
    (dirs.env / "Link.json.gz").symlink_to(outside / "X.json.gz")
    write(dirs.env, "Good", {"CODE2CID": {"1": 1}})
    (dirs.env / "Alias.json.gz").symlink_to(dirs.env / "Good.json.gz")
    for name in ["../Up", "../outside/X", str(outside / "X"), "Link", "sub/Inner", "sub/../Good", "Good\0"]:
        with pytest.raises(KeyError) as e:
            q.CMapDB.get_unicode_map(name) if name.endswith("\0") else q.CMapDB.get_cmap(name)
        assert e.value.args[0].startswith("CMap not found: ")
    # A link that stays inside the directory is fine; NUL characters are
    # removed from a name before it is looked up.
    assert code2cid_of("Alias") == {1: 1}
    assert code2cid_of("Go\0od") == {1: 1}


def test_not_found_names_the_name(dirs):
    with pytest.raises(KeyError) as e:
        q.CMapDB.get_cmap("Nope-H")
    assert e.value.args == ("CMap not found: Nope-H",)


# --- Unicode maps -------------------------------------------------------------------------


def test_loaded_unicode_map(dirs):
    write(dirs.env, "to-unicode-U", {"CID2UNICHR_H": {"1": "A", "2": "\u00e9\u4e00", "4294967295": "z"}, "CID2UNICHR_V": {"1": "V"}})
    h = q.CMapDB.get_unicode_map("U")
    assert repr(h) == "<UnicodeMap: U>"
    assert h.cid2unichr == {1: "A", 2: "\u00e9\u4e00", 4294967295: "z"}
    assert h.cid2unichr is h.cid2unichr
    assert h.get_unichr(2) == "\u00e9\u4e00" and h.get_unichr(3) is None
    v = q.CMapDB.get_unicode_map("U", vertical=True)
    assert v.cid2unichr == {1: "V"} and v.get_unichr(1) == "V"


def test_unicode_map_keys_name_one_cid(dirs):
    write(dirs.env, "to-unicode-K", '{"CID2UNICHR_H": {"7": "c", "07": "b", "+7": "a", "7": "d"}}', raw=True)
    assert q.CMapDB.get_unicode_map("K").cid2unichr == {7: "d"}


def test_no_break_space_does_not_replace_a_space_of_the_same_cid(dirs):
    # "+1" sorts before "1": the space is stored first, then U+00A0 for the same CID.
    write(dirs.env, "to-unicode-S", '{"CID2UNICHR_H": {"+1": " ", "1": "\u00a0"}}', raw=True)
    m = q.CMapDB.get_unicode_map("S")
    assert m.get_unichr(1) == "\u00a0"  # the loaded pairs hold one text per CID: the last


@pytest.mark.parametrize(
    "text, vertical, message",
    [
        ('{"CID2UNICHR_H": {}}', True, "CID2UNICHR_V missing from Unicode map"),
        ('{"CID2UNICHR_V": {}}', False, "CID2UNICHR_H missing from Unicode map"),
        ("[]", False, "CID2UNICHR_H missing from Unicode map"),
        ('{"CID2UNICHR_H": []}', False, "CID2UNICHR must be an object"),
        ('{"CID2UNICHR_H": {"x": "a"}}', False, "CID2UNICHR key is not int: x"),
        ('{"CID2UNICHR_H": {"4294967296": "a"}}', False, "CID2UNICHR key is not int: 4294967296"),
        ('{"CID2UNICHR_H": {"-1": "a"}}', False, "CID2UNICHR key is not int: -1"),
        ('{"CID2UNICHR_H": {"1": 65}}', False, "CID2UNICHR values must be strings"),
        ('{"CID2UNICHR_H": {"1": null}}', False, "CID2UNICHR values must be strings"),
        ('{"CID2UNICHR_H": {}, "CID2UNICHR_V": 5}', False, None),  # the other direction is not read
    ],
)
def test_unicode_map_errors(dirs, text, vertical, message):
    write(dirs.env, "to-unicode-E", text, raw=True)
    if message is None:
        assert q.CMapDB.get_unicode_map("E", vertical).cid2unichr == {}
        return
    with pytest.raises(ValueError) as e:
        q.CMapDB.get_unicode_map("E", vertical)
    assert str(e.value) == message


def test_unicode_map_writing_direction_comes_from_the_caller(dirs):
    write(dirs.env, "to-unicode-W", {"CID2UNICHR_H": {"1": "a"}, "CID2UNICHR_V": {"1": "b"}, "IS_VERTICAL": True})
    assert q.CMapDB.get_unicode_map("W").get_unichr(1) == "a"
    with pytest.raises(TypeError, match="argument 'vertical'"):
        q.CMapDB.get_unicode_map("W", 1)
