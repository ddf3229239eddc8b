"""NumberTree over Python objects."""
import pytest

import _quarnel as q


class Ref:
    """A reference shaped like pdfminer's PDFObjRef."""

    def __init__(self, objid, target=None, fails=False):
        self.objid, self.target, self.fails = objid, target, fails

    def resolve(self):
        if self.fails:
            raise RuntimeError("cannot resolve")
        return self.target


@pytest.mark.parametrize("root", [None, 3, {}, {"Other": 1}, [1, 2], {"Nums": 5}, {"Kids": 5}])
def test_roots_without_pairs(root):
    tree = q.NumberTree(root)
    assert tree.values == [] and tree.lookup(0) is None


def test_odd_trailing_item_is_ignored():
    assert q.NumberTree({"Nums": [0, "a", 5, "b", 9]}).values == [(0, "a"), (5, "b")]


@pytest.mark.parametrize("key, expected", [(3, "b"), (1, None), (7, None), (0, "a")])
def test_lookup_stops_at_the_first_larger_key(key, expected):
    assert q.NumberTree({"Nums": [0, "a", 3, "b"]}).lookup(key) == expected


def test_unsorted_keys_are_listed_but_not_all_found():
    tree = q.NumberTree({"Nums": [5, "a", 1, "b"]})
    assert tree.values == [(5, "a"), (1, "b")]
    assert tree.lookup(1) is None


def test_kids_in_tree_order_and_iteration():
    tree = q.NumberTree({"Nums": [0, "r"], "Kids": [{"Nums": [1, "a"], "Kids": [{"Nums": [2, "b"]}]}, {"Nums": [3, "c"]}]})
    assert tree.values == [(0, "r"), (1, "a"), (2, "b"), (3, "c")]
    assert list(tree) == tree.values


def test_reference_cycles_are_walked_once():
    root = {"Nums": [1, "x"]}
    ref = Ref(10, root)
    root["Kids"] = [ref]
    # Given as a reference: the root is walked once.
    assert q.NumberTree(ref).values == [(1, "x")]
    # Given resolved: the kid names it once more, then the cycle is cut.
    assert q.NumberTree(root).values == [(1, "x"), (1, "x")]


def test_a_plain_dict_inside_itself_ends():
    d = {"Nums": [1, "x"]}
    d["Kids"] = [d, {"Kids": [d]}]
    assert q.NumberTree(d).values == [(1, "x")]


def test_values_are_not_resolved_but_keys_are():
    value = Ref(5, "target")
    tree = q.NumberTree({"Nums": [Ref(4, 2), value]})
    assert tree.values == [(2, value)]


def test_failing_and_endless_references_contribute_nothing():
    endless = Ref(1)
    endless.target = endless
    tree = q.NumberTree({"Kids": [Ref(2, fails=True), endless, {"Nums": [7, "ok"]}]})
    assert tree.values == [(7, "ok")]


def test_deep_chains_of_kids_end():
    node = {"Nums": [0, "deep"]}
    for _ in range(100000):
        node = {"Kids": [node]}
    assert q.NumberTree(node).values == []


def test_errors_fetching_items_end_the_walk():
    class Broken(list):
        def __getitem__(self, k):
            raise KeyError("broken")

    with pytest.raises(KeyError):
        q.NumberTree({"Kids": Broken([1])}).values


@pytest.mark.parametrize("key, error", [("1", TypeError), (2**63, OverflowError)])
def test_lookup_argument_errors(key, error):
    with pytest.raises(error):
        q.NumberTree({}).lookup(key)


def test_a_document_number_tree():
    from pdfbuilder import PdfBuilder

    b = PdfBuilder()
    b.add_page("[0 0 612 792]")
    kid = b.add("<< /Nums [3 (c) 4 (d)] >>")
    b.set_catalog_extra(f"/PageLabels << /Nums [0 (a) 1 (b)] /Kids [{kid} 0 R] >>")
    doc = q.PDFDocument(b.build())
    tree = q.NumberTree(doc.catalog["PageLabels"])
    assert tree.values == [(0, b"a"), (1, b"b"), (3, b"c"), (4, b"d")]


def test_a_tree_inside_its_own_root_is_collected():
    import gc
    import weakref

    root = {"Nums": [1, "x"]}
    tree = q.NumberTree(root)
    root["tree"] = tree
    ref = weakref.ref(tree)
    del root, tree
    gc.collect()
    assert ref() is None
