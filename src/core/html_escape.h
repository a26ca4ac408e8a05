// Escaping of texts written into HTML, for the web pages and the HTML reports alike.
#pragma once

#include <string>
#include <string_view>

namespace tikora {

// `text` with & < > " ' replaced by character references (&amp; &lt; &gt; &quot; &#39;), every
// other byte as it is: safe as element text and as the value of an attribute written between
// double or single quotes.
std::string HtmlEscape(std::string_view text);

}  // namespace tikora
