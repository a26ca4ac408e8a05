/*
 * Tests HtmlEscape on pairs of input and expected output. The characters < > & " ' become
 * entities, an existing entity has its & escaped again, and UTF-8 bytes and characters such as % #
 * ; : pass through as they are.
 */
#include "core/html_escape.h"

#include <gtest/gtest.h>

#include <utility>

namespace tikora {
namespace {

TEST(HtmlEscape, TextAndAttributeSafe) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
      {"a & b &amp;", "a &amp; b &amp;amp;"},
      {"caf\xC3\xA9 %DATE%", "caf\xC3\xA9 %DATE%"},
      {"#ff0000; width:1mm", "#ff0000; width:1mm"},  // report colours and styles pass unchanged
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(HtmlEscape(text), expected) << text;
}

}  // namespace
}  // namespace tikora
