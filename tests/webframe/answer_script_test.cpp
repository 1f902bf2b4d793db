// The answer script carries text that is not UTF-8 (a lone surrogate's bytes,
// stray bytes) as valid text, in the id and in the value alike; what its
// values mean in the page is checked by init_script.test.mjs.
#include <gtest/gtest.h>

#include <string>

#include "webframe/init_script.hpp"

namespace {

using webframe::answer_script;
using webframe::Json;

// The [id, ok, value] the script hands the page's answer function, read back
// as JSON: it fails to parse unless every string in it is valid UTF-8.
Json handed_over(const std::string& script) {
  const std::string head = std::string(webframe::kAnswerFunction) + "(";
  EXPECT_TRUE(script.starts_with(head)) << script;
  EXPECT_TRUE(script.ends_with(");")) << script;
  return Json::parse(script.substr(head.size(), script.size() - head.size() - 2));
}

TEST(AnswerScript, TextThatIsNotUtf8ArrivesWithReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a lone high surrogate's bytes", "a\xED\xA0\x80z"},
      {"a stray continuation byte", "a\x80z"},
      {"a cut-off sequence", "a\xE6\x97z"},
      {"a byte never in UTF-8", "a\xFFz"},
  };
  for (const auto& c : cases) {
    const Json call = handed_over(answer_script(c.text, false, Json{{"k", c.text}, {c.text, 1}}));
    for (const std::string& got : {call[0].get<std::string>(), call[2]["k"].get<std::string>()}) {
      EXPECT_TRUE(got.starts_with("a") && got.ends_with("z") && got.find(replacement) != std::string::npos)
          << c.what << ": " << got;
    }
    EXPECT_EQ(call[1], false) << c.what;
  }
}

}  // namespace
