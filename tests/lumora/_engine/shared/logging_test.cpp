/*
 * Checks how a log record becomes one line of `event key=value` text and how the logger puts that
 * line on stderr. The rendering tests build records directly and compare the quoting with expected
 * strings and with the shared escaping helper. The logger test points file descriptor 2 at a
 * temporary file, logs below and at the threshold, and reads the file back. It changes the
 * process-wide log level and stderr, so both are restored before anything is asserted about the
 * text.
 */
#include "lumora/_engine/shared/logging.hpp"

#include "lumora/_engine/shared/text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using lumora::shared::get_logger;
using lumora::shared::log_level;
using lumora::shared::LogLevel;
using lumora::shared::LogRecord;
using lumora::shared::set_log_level;

TEST(LogRecordRender, WritesValuesPlainOrQuotedWithEscapes) {
  struct Case {
    std::string value;
    std::string written;
  };
  // An empty value, a space, an equals sign, a quote or a control character brings on quoting; a
  // backslash alone does not. Inside quotes, backslashes and apostrophes are escaped but double
  // quotes are not.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"back\\slash", "back\\slash"},
      {"", "''"},
      {"a b", "'a b'"},
      {"x=1", "'x=1'"},
      {"\"q\"", "'\"q\"'"},
      {"it's", "'it\\'s'"},
      {"a\\ b", "'a\\\\ b'"},
      {"\t\n\r", "'\\t\\n\\r'"},
      {"['A', 'B_C']", "'[\\'A\\', \\'B_C\\']'"},
  };
  for (const Case& c : cases) {
    // The second field shows that the separator still follows a quoted value.
    const LogRecord record{LogLevel::Warning, "ev", {{"k", c.value}, {"n", 3}}, {}};
    EXPECT_EQ(record.render(), "ev k=" + c.written + " n=3") << c.value;
  }
}

TEST(LogRecordRender, QuotedValueEscapesAsTheTextHelper) {
  // Every byte, at every distance from the escaped ones, in one long value.
  std::string value = "=";
  // The leading equals sign forces quoting. Filler runs of 0 to 10 letters shift the distance
  // between characters that need escaping.
  for (int i = 1; i < 256; ++i) {
    value += static_cast<char>(i);
    value.append(static_cast<std::size_t>(i % 11), static_cast<char>('a' + i % 26));
    if (i % 3 == 0) value += '\'';
  }
  std::string expected = "ev k='";
  lumora::shared::text::append_backslash_escaped(expected, value);
  // The error text follows the closing quote on a new line, as it is.
  expected += "'\nboom";
  const LogRecord record{LogLevel::Error, "ev", {{"k", value}}, "boom"};
  EXPECT_EQ(record.render(), expected);
}

std::string stamp_at(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

TEST(Logger, WritesOneLineAtOrAboveTheLevelToStderr) {
  const LogLevel saved_level = log_level();
  set_log_level(LogLevel::Warning);
  // Flushing before each switch of descriptor 2 keeps buffered output on the side it belongs to.
  std::fflush(stderr);
  char path[] = "/tmp/lumora_log_XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  const int saved_stderr = dup(2);
  dup2(file, 2);
  // The logger stamps a line by the system clock; std::time may read a coarser clock that
  // lags it by a tick across a second's boundary.
  const std::time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  get_logger().info("hidden", {{"k", "v"}});
  get_logger().warning("local_features_not_in_select_outputs",
                       {{"feature_names", "['A', 'B']"}, {"n", 2}});
  const std::time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::fflush(stderr);
  dup2(saved_stderr, 2);
  close(saved_stderr);
  close(file);
  set_log_level(saved_level);

  std::ifstream in(path);
  std::stringstream read;
  read << in.rdbuf();
  std::remove(path);
  const std::string text = read.str();
  const std::string line =
      " [warning] local_features_not_in_select_outputs feature_names='[\\'A\\', \\'B\\']' n=2\n";
  // The stamp takes 19 characters. An exact size also proves that the info line was not written.
  ASSERT_EQ(text.size(), 19 + line.size()) << text;
  EXPECT_EQ(text.substr(19), line);
  const std::string stamp = text.substr(0, 19);
  // The second may change between the two clock readings, so either stamp is accepted.
  EXPECT_TRUE(stamp == stamp_at(before) || stamp == stamp_at(after)) << stamp;
}

}  // namespace
