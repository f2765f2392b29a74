#include "LinkResolver.h"

#include "ServiceHosts.h"
#include "platform/Fetch.h"
#include "platform/Regex.h"

namespace collect {

const std::string_view LinkPatternText = "<br />301.*?http://(.*?)<br />";

platform::Text PercentEncode(const platform::Text& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    platform::Text out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

namespace {

// The link pattern, compiled on first use and only searched with afterwards: a collection resolves
// thousands of links, and compiling the pattern for each cost more than searching the reply.
struct CompiledLinkPattern
{
    CompiledLinkPattern() { platform::Compile(object, platform::Text(LinkPatternText)); }
    platform::regex object;
};

const platform::regex& LinkPattern()
{
    static const CompiledLinkPattern pattern;
    return pattern.object;
}

} // namespace

platform::Text ResolveResultLink(const platform::Text& link)
{
    const platform::regex& pattern = LinkPattern();
    const platform::Text address =
        "http://" + LinkServiceHost() + "/tool/baidu_link_url_jiemi/?url=" + PercentEncode(link);
    // The service answers in UTF-8; a reply that does not convert whole to GBK is lost whole.
    const platform::Text reply =
        platform::ToText(platform::ConvertCharset(platform::FetchUrl(address), "UTF-8", "GBK"));
    const platform::MatchArray matches = platform::SearchAll(pattern, reply);
    if (matches.empty())
        return link;
    return "http://" + platform::GetSubMatchText(matches.front(), reply, 1);
}

} // namespace collect
