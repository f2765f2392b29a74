/*
 * Runs the link resolver against a local HTTP server and checks both the request it sends and the
 * text it gives back. The fixture points VANTORIN_LINK_HOST at its own fake service, which answers
 * with whatever m_reply holds when a request arrives, so a test sets m_reply first and then calls
 * ResolveResultLink. The tests without the fixture set the same variable to a server they make
 * themselves. Percent encoding is tested directly, with no server.
 */
#include "collect/LinkResolver.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/FakeService.h"
#include "support/RawHttpServer.h"

using namespace std::string_literals;
using platform::Text;

namespace {

const char kLink[] = "http://www.baidu.com/link?url=abc";
const char kRequest[] = "/tool/baidu_link_url_jiemi/?url=http%3A%2F%2Fwww.baidu.com%2Flink%3Furl%3Dabc";

// A link service on 127.0.0.1 that answers every request with `m_reply`.
class LinkResolverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("VANTORIN_LINK_HOST", m_service.host().c_str(), 1);
        m_service.setFallback([this](const std::string&) { return m_reply; });
    }

    // Declared before m_service and so destroyed after it: the fallback reads this text through
    // `this` for as long as the service exists.
    std::string m_reply;
    testsupport::FakeService m_service;
};

} // namespace

// Escapes use capital hex digits. A blank becomes %20 and a plus %2B, so the two stay distinct.
TEST(PercentEncoding, EscapesEveryByteOutsideTheUnreservedSet)
{
    const struct
    {
        const char *in, *out;
    } cases[] = {
        {"aZ09-._~", "aZ09-._~"},
        {"a&b#c%d+e f", "a%26b%23c%25d%2Be%20f"},
        {"http://x/?q=1", "http%3A%2F%2Fx%2F%3Fq%3D1"},
        {"\xD6\xD0", "%D6%D0"}, // one GBK character, two escapes
        {"\x01\x7F\xFF", "%01%7F%FF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(collect::PercentEncode(c.in), c.out);
    }
}

TEST_F(LinkResolverTest, TakesTheTargetAfterTheFirst301OrHandsTheLinkBack)
{
    // Both the input of each case and the expected value where nothing resolves: a failed lookup
    // shows as the unchanged link.
    const Text link = kLink;
    const struct
    {
        const char* what;
        // A std::string and not a pointer, because two cases hold a zero byte: with the s suffix
        // the literal keeps the bytes after it, where a plain C string would end.
        std::string reply;
        Text expected;
    } cases[] = {
        {"the bytes between http:// and the next <br />",
         "<html>Link<br />301 Moved Permanently<br />http://www.target.cn/a?b=1<br />done</html>",
         "http://www.target.cn/a?b=1"},
        {"the leftmost <br />301 that completes a match wins",
         "<br />301<br />http://first.cn/<br /><br />301<br />http://second.cn/<br />", "http://first.cn/"},
        {"a blank after <br /> is no 301", "<br /> 301<br />http://x.cn/<br />", link},
        {"another status code is no 301", "<br />302<br />http://x.cn/<br />", link},
        {"the tag in capitals is no match", "<BR />301<BR />http://x.cn/<BR />", link},
        {"an https target is passed over for the next http://",
         "<br />301<br />https://secure.cn/<br />http://plain.cn/<br />", "http://plain.cn/"},
        {"an https target alone resolves nothing", "<br />301<br />https://secure.cn/<br />", link},
        {"http:// right before <br /> gives http:// alone", "<br />301 http://<br />", "http://"},
        {"a line break before the next <br /> belongs to the target", "<br />301\nhttp://a.cn/\r\nb<br />",
         "http://a.cn/\r\nb"},
        {"the target is converted to GBK", "<br />301 http://\xE4\xBE\x8B.cn/\xE4\xB8\xAD<br />",
         "http://\xC0\xFD.cn/\xD6\xD0"},
        {"a character GBK lacks loses the whole reply", "<br />301 http://x.cn/<br /> \xF0\x9F\x98\x80", link},
        {"malformed UTF-8 anywhere loses the whole reply", "\xC3( <br />301 http://x.cn/<br />", link},
        {"a UTF-8 sequence cut off at the end loses it too", "<br />301 http://x.cn/<br />\xE4\xB8", link},
        {"a zero byte before the end of the match ends the text", "<br />301 http://x.cn/\0<br />"s, link},
        {"a zero byte after the match does not", "<br />301 http://x.cn/<br />\0"s, "http://x.cn/"},
        {"an empty reply", "", link},
        {"no 301 at all", "<html>not found</html>", link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_reply = c.reply;
        EXPECT_EQ(collect::ResolveResultLink(link), c.expected);
    }
}

TEST_F(LinkResolverTest, SendsTheLinkWholePercentEncodedOnceACall)
{
    m_reply = "<br />301 http://target.cn/<br />";
    // Sent raw, the & and # of the second link would end the url parameter early. Its GBK bytes D6
    // D0 are escaped as they stand, not turned into UTF-8 first.
    const Text links[] = {kLink, "http://www.baidu.com/link?url=a&b#c%d+e f\xD6\xD0", "", kLink};
    for (const auto& link : links)
        collect::ResolveResultLink(link);
    const std::vector<std::string> expected = {
        kRequest,
        "/tool/baidu_link_url_jiemi/?url=http%3A%2F%2Fwww.baidu.com%2Flink%3Furl%3Da%26b%23c%25d%2Be%20f%D6%D0",
        "/tool/baidu_link_url_jiemi/?url=",
        kRequest, // the same link again: a second request
    };
    // Comparing the whole list checks number and order as well: four calls, four requests, the
    // empty link included.
    EXPECT_EQ(m_service.targets(), expected);
}

TEST_F(LinkResolverTest, AnEmptyLinkWithoutAMatchGivesTheEmptyText)
{
    m_reply = "<html>no target</html>";
    EXPECT_EQ(collect::ResolveResultLink(""), "");
}

TEST(LinkResolver, AnUnreachableServiceHandsTheLinkBack)
{
    // Kept outside the block because the address is needed after the service has gone.
    Text host;
    {
        testsupport::FakeService gone; // its port is closed once it has ended
        host = gone.host();
    }
    setenv("VANTORIN_LINK_HOST", host.c_str(), 1);
    EXPECT_EQ(collect::ResolveResultLink(kLink), kLink);
}

TEST(LinkResolver, AnErrorStatusWhoseBodyMatchesStillResolves)
{
    // The resolver goes by the body alone: the 500 does not stop the match.
    testsupport::RawHttpServer service([](const std::string&) {
        return testsupport::RawHttpServer::Reply{
            testsupport::RawHttpServer::Response(500, "<br />301 http://target.cn/<br />")};
    });
    setenv("VANTORIN_LINK_HOST", ("127.0.0.1:" + std::to_string(service.port())).c_str(), 1);
    EXPECT_EQ(collect::ResolveResultLink(kLink), "http://target.cn/");
}
