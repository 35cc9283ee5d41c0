"""The variant expansion's text helpers as Python reaches them."""

import hashlib

from lumora._engine.components.translator.rewrites import rewrite_variants as rv


def test_names_and_hashes():
    assert rv.hash_str("abc") == hashlib.sha256(b"abc").hexdigest()[:8]
    assert rv.create_unique_node_name("F", {"B": "Y", "A": "X-2"}) == "F__CTX_A_X_2_B_Y"
    assert rv.create_unique_node_name("F", {}) == "F"
    rewrite_id = rv.hash_str("P").upper()
    assert rv._generate_new_feature_name("NS.COUNTRY", rewrite_id) == "COUNTRY_" + rewrite_id
    assert rv.is_serialized_array("[]") and not rv.is_serialized_array(" []")
    assert rv.extract_string_from_json_list_of_one('["A"]') == "A"
