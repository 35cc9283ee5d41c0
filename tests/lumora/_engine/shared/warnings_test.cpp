#include <gtest/gtest.h>

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/warning_acknowledgements.hpp"

using namespace lumora::shared;
using pycompat::Value;

namespace {

Value warning(const char* code, const char* message) {
  return Value::dict({{"code", code}, {"message", message}});
}

class AckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_context_vars();
    set_output_data_stack("req");
  }
  RequestContext context_;
  RequestContextScope scope_{context_};
};

}  // namespace

TEST(WarningAck, Tokens) {
  EXPECT_EQ(warning_ack_id("abc", "abc"), "ACK-6VEX");
  EXPECT_EQ(warning_ack_id("abc", "abc (acknowledge with ACK-6VEX)"), "ACK-6VEX");
  EXPECT_EQ(warning_ack_id("abc", "  abc \n"), "ACK-6VEX");
  EXPECT_NE(warning_ack_id("abc", "ABC"), "ACK-6VEX");
  EXPECT_EQ(strip_ack_suffix("m (acknowledge with ACK-AAAA) (acknowledge with ACK-BBBB)"),
            "m (acknowledge with ACK-AAAA)");
  EXPECT_EQ(strip_ack_suffix("m (acknowledge with ACK-AAAA)\n"), "m (acknowledge with ACK-AAAA)\n");
  EXPECT_EQ(normalize_warning_message(" a\t\u00a0b\u2028c "), "a b c");
  EXPECT_EQ(normalize_warning_message("a\u200bb"),
            "a\u200bb");  // zero-width space is no white space
  // ASCII messages take their own road: it joins the words as the general one does, with
  // every ASCII blank of str.isspace(), and hands a message over at its first other byte.
  for (const std::string message :
       {"", " ", "\t\n", "a", "  a  b\t\tc  ",
        "a\x1c\x1d\x1e\x1f"
        "b\x0b\x0c"
        "c\rd",
        "a\x1b b\x7f", "w  x\u00a0\u00a0y  z", "\u00e9 a  b", "a  b \u2028", "a b c", "a b ",
        " a b", "a \tb", "a b\u00a0c"}) {
    EXPECT_EQ(normalize_warning_message(message), text::collapse_whitespace(message)) << message;
  }
  // Longer ASCII messages are read eight bytes at a time: a blank, a control byte, a byte
  // just above the blanks or one outside ASCII is met at every place of the text, across the
  // eight-byte steps, and the result is the general road's.
  const std::string words = "ab cdefg hijklmn opqrs tuvwxyz 0123456789";
  for (const std::string inserted : {" ", "  ", "\t", "\x1c", " \x1f", "\x01", "\x1b", "!", " !",
                                     "\x7f", "\u00e9", "\u2028", " \u00a0"}) {
    for (std::size_t at = 0; at <= words.size(); ++at) {
      std::string message = words;
      message.insert(at, inserted);
      EXPECT_EQ(normalize_warning_message(message), text::collapse_whitespace(message)) << message;
      EXPECT_EQ(warning_ack_id("C", message),
                warning_ack_id("C", text::collapse_whitespace(message)))
          << message;
    }
  }

  const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
      {"ack-6vex XACK-6VEX ACK-6VEXQ", {}},
      {"xACK-6VEX", {"ACK-6VEX"}},
      {"_ACK-6VEX_", {"ACK-6VEX"}},
      {"ACK-6VEX9", {"ACK-6VEX"}},
      {"-- ACK-ZZZZ\nSELECT 'ACK-AAAA', ACK-ZZZZ", {"ACK-AAAA", "ACK-ZZZZ"}},
  };
  for (const auto& [query, expected] : cases)
    EXPECT_EQ(extract_ack_tokens_from_query(query), expected) << query;
}

// The ids of recent messages are kept: each message keeps the id of its own code and text,
// whichever messages were asked for before it and however many came between, and messages
// that differ in the code, in one byte of the text or in its length get ids of their own.
TEST(WarningAck, KeptIdsAreThoseOfTheirOwnMessage) {
  const std::string wide(300, 'w');
  const std::vector<std::pair<std::string, std::string>> asked = {
      {"abc", "abc"},
      {"abd", "abc"},
      {"abc", "abd"},
      {"abc", "abcd"},
      {"C", wide},
      {"C", wide + "x"},
      {"C", wide.substr(1) + "v"},
      {"C", "first words and " + wide},
      {"C", "first wordz and " + wide},
      {"D", wide},
      {"E", "two  spaces"},
  };
  std::vector<std::string> first;
  for (const auto& [code, message] : asked) first.push_back(warning_ack_id(code, message));
  for (std::size_t i = 0; i < first.size(); ++i) {
    for (std::size_t j = i + 1; j < first.size(); ++j)
      EXPECT_NE(first[i], first[j]) << asked[i].second << " / " << asked[j].second;
  }
  // More messages than are kept, in both orders, three times over.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < asked.size(); ++i) {
      const std::size_t k = round % 2 == 0 ? asked.size() - 1 - i : i;
      EXPECT_EQ(warning_ack_id(asked[k].first, asked[k].second), first[k]) << asked[k].second;
    }
  }
  EXPECT_EQ(first[0], "ACK-6VEX");
  // The acknowledgement a message already carries and the blanks of its normal form give the
  // same id as the bare message.
  EXPECT_EQ(warning_ack_id("abc", "abc (acknowledge with ACK-6VEX)"), "ACK-6VEX");
  EXPECT_EQ(warning_ack_id("E", "two spaces"), first.back());
}

TEST(WarningAck, EnrichAndApply) {
  Value w = warning("abc", "abc");
  Value e = enrich_warning(w);
  EXPECT_EQ(e.repr(),
            "{'code': 'abc', 'message': 'abc (acknowledge with ACK-6VEX)', 'ack': 'ACK-6VEX'}");
  EXPECT_EQ(w.as_dict().find("ack"), nullptr);  // input untouched
  EXPECT_EQ(enrich_warning(e), e);              // idempotent
  Value missing = enrich_warning(Value::dict());
  EXPECT_EQ(missing.as_dict().find("ack")->as_str(), warning_ack_id("UNKNOWN", ""));
  EXPECT_EQ(missing.as_dict().find("message")->as_str(),
            " (acknowledge with " + warning_ack_id("UNKNOWN", "") + ")");

  Value list = Value::list({warning("abc", "abc"), warning("W", "other"), warning("abc", "abc  ")});
  Value out =
      apply_warning_acknowledgements(list, "SELECT 1 -- ACK-6VEX ACK-ZZZZ ACK-AAAA ACK-6VEX");
  ASSERT_EQ(out.as_list().size(), 3u);
  EXPECT_EQ(out.as_list()[0].as_dict().find("code")->as_str(), "W");
  EXPECT_EQ(out.as_list()[1].repr(),
            "{'code': 'STALE-WARNING-ACK', 'message': 'No warning matched acknowledgement "
            "ACK-AAAA; remove it from the query.'}");
  EXPECT_NE(out.as_list()[2].as_dict().find("message")->as_str().find("ACK-ZZZZ"),
            std::string_view::npos);
}

TEST_F(AckTest, FinalizeRewritesEveryNamespace) {
  finalize_output_warnings("SELECT 1");
  EXPECT_TRUE(get_output_data().as_dict().empty());  // nothing to do, nothing set

  add_output_warning(warning("abc", "abc"));
  add_output_warning(warning("W", "kept"));
  context_.output_data.as_dict().set(Value("req.nested"),
                                     Value::dict({{"warnings", Value::list({warning("N", "n")})}}));
  context_.output_data.as_dict().set(Value("req.empty"), Value::dict());
  context_.output_data.as_dict()
      .find("metadata")
      ->as_dict()
      .set(Value("warnings"), Value::list({warning("M", "m")}));

  finalize_output_warnings("ACK-6VEX ACK-AAAA");
  const pycompat::Dict& out = get_output_data().as_dict();
  const Value& def = *out.find("default")->as_dict().find("warnings");
  ASSERT_EQ(def.as_list().size(), 2u);
  EXPECT_EQ(def.as_list()[0].as_dict().find("ack")->as_str(), warning_ack_id("W", "kept"));
  EXPECT_EQ(def.as_list()[1].as_dict().find("code")->as_str(), "STALE-WARNING-ACK");
  // Each namespace is matched on its own; one without warnings gains the stale ones.
  EXPECT_EQ(out.find("req.nested")->as_dict().find("warnings")->as_list().size(), 3u);
  EXPECT_EQ(out.find("req.empty")->as_dict().find("warnings")->as_list().size(), 2u);
  // The metadata namespace is never touched.
  EXPECT_EQ(out.find("metadata")->as_dict().find("warnings")->as_list()[0].as_dict().find("ack"),
            nullptr);
  // The rewritten "default" list is recorded as an overwrite for the response.
  Value meta = get_artifact_meta(get_output_data(), "default", "warnings");
  EXPECT_EQ(meta.as_dict().find("stage")->as_str(), "output");
}
