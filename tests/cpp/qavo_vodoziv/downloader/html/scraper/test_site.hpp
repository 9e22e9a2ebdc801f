// The loopback web site of the crawl tests: robots.txt with a sitemap index (a plain and a
// gzip sitemap), a start page linking to pages, redirects, a slow page, a 500, a windows-1252
// page, a 10 MB page, a JSON answer, a page forbidden by robots.txt, a link off the site and
// a page built by a script; sitemap indexes that list themselves or go on for ever; a page
// that never answers.
#pragma once

#include <string>
#include <vector>

#include "file_server.hpp"
#include "support/net/page_server.hpp"

namespace qavo::testing {

// Each instance owns its own PageServer, so request counts start at zero for every TestSite; the
// executor test builds a fresh one per rule case so that counts from earlier cases do not mix in.
class TestSite {
public:
    TestSite() {
        // b is the server root with nothing after it; it is captured by value in the route lambdas
        // so that robots.txt and the sitemaps name absolute addresses on this same server.
        const std::string b = server.url("");
        // Starts from html_reply and only replaces the content type, so the status stays whatever
        // html_reply gives by default.
        auto xml = [](std::string body) {
            PageReply r = html_reply(std::move(body));
            r.content_type = "application/xml";
            return r;
        };
        // Like xml, but takes any content type and an optional status; it serves robots.txt, the
        // gzip sitemap, the JSON answer, the windows-1252 page and the malformed type.
        auto typed = [](std::string type, std::string body, int status = 200) {
            PageReply r = html_reply(std::move(body), status);
            r.content_type = std::move(type);
            return r;
        };
        // /private/ is disallowed except /private/open.html, and sitemap1 lists /private/p.html,
        // so a spider that obeys robots.txt must leave that page unfetched.
        server.route("/robots.txt", [=](const PageRequest&) {
            return typed("text/plain", "User-agent: *\nDisallow: /private/\nAllow: /private/open.html\n\nSitemap: " + b +
                                           "/sitemap_index.xml\n");
        });
        server.route("/sitemap_index.xml", [=](const PageRequest&) {
            return xml("<?xml version=\"1.0\"?><sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                       "<sitemap><loc>" + b + "/sitemap1.xml</loc></sitemap>"
                       "<sitemap><loc>" + b + "/sitemap2.xml.gz</loc></sitemap></sitemapindex>");
        });
        server.route("/sitemap1.xml", [=](const PageRequest&) {
            return xml("<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                       "<url><loc>" + b + "/a.html</loc></url><url><loc>" + b + "/b.html</loc></url>"
                       "<url><loc>" + b + "/private/p.html</loc></url><url><loc>" + b + "/redirect</loc></url></urlset>");
        });
        // The sitemap body is gzip-compressed and typed as generic binary; only the .gz ending of
        // the address hints at the compression.
        server.route("/sitemap2.xml.gz", [=](const PageRequest&) {
            return typed("application/octet-stream",
                         gzip("<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><url><loc>" + b +
                              "/cp1252.html</loc></url><url><loc>" + b + "/missing.html</loc></url></urlset>"));
        });
        // An index that lists itself and another that lists it back, and an endless chain of
        // indexes, each naming the next.
        auto index = [=](std::vector<std::string> locs) {
            // Each loc is b followed by one given path, kept in the order given.
            std::string body = "<?xml version=\"1.0\"?><sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
            for (const auto& loc : locs) body += "<sitemap><loc>" + b + loc + "</loc></sitemap>";
            return xml(body + "</sitemapindex>");
        };
        server.route("/loop.xml", [=](const PageRequest&) { return index({"/loop.xml", "/loop2.xml", "/sitemap1.xml"}); });
        // Lists /loop.xml twice, the second time with an empty query and a fragment added, so the
        // cycle back to the first index is reached under two spellings.
        server.route("/loop2.xml", [=](const PageRequest&) { return index({"/loop.xml", "/loop.xml?#again"}); });
        // n is read from the first "n=" in the target and n+1 is listed: /chain.xml counts as n=0
        // and lists ?n=1, which lists ?n=2, and so on without end.
        server.route("/chain.xml", [=](const PageRequest& r) {
            const auto eq = r.target.find("n=");
            const int n = eq == std::string::npos ? 0 : std::stoi(r.target.substr(eq + 2));
            return index({"/chain.xml?n=" + std::to_string(n + 1)});
        });
        server.page("/index.html",
                    "<html><body><a href=\"/a.html\">A</a><a href=\"b.html#top\">B</a>"
                    "<a href=\"/a.html?y=2&x=1\">A2</a><a href=\"/a.html?x=1&y=2\">A3</a>"
                    "<a href=\"/slow.html\">S</a><a href=\"/500.html\">E</a><a href=\"/cp1252.html\">W</a>"
                    "<a href=\"/big.html\">L</a><a href=\"/doc.pdf\">P</a><a href=\"/data.json\">J</a>"
                    "<a href=\"/redirect\">R</a><a href=\"/missing.html\">M</a>"
                    "<a href=\"http://offsite.invalid/x.html\">O</a><a href=\"mailto:a@b.c\">m</a>"
                    "<a href=\"/index.html\">self</a></body></html>");
        // With no query the target equals the path and the page links on to deep1.html; a query
        // such as ?x=1&y=2 gets a page with no links, so only the bare address leads deeper.
        server.route("/a.html", [](const PageRequest& r) {
            return html_reply(r.target == r.path ? "<html><body><a href=\"/deep1.html\">D</a></body></html>"
                                                 : "<html><body>A with a query</body></html>");
        });
        server.page("/b.html", "<html><body><a href=\"/a.html\">A</a><a href=\"" + b + "/c.html\">C</a>"
                               "<a href=\"//offsite.invalid/y\">proto</a><a href=\"rel.html\">rel</a></body></html>");
        server.page("/deep1.html", "<html><body><a href=\"/deep2.html\">D2</a></body></html>");
        // Each of these pages contains only its own path as body text.
        for (const char* p : {"/deep2.html", "/c.html", "/rel.html", "/private/open.html"})
            server.page(p, std::string("<html><body>") + p + "</body></html>");
        server.page("/private/p.html", "<html><body>private</body></html>");
        server.route("/slow.html", [](const PageRequest&) {
            PageReply r = html_reply("<html><body>slow</body></html>");
            // The delay holds back the reply; unlike /silent.html, this page does still answer.
            r.delay = 1.0;
            return r;
        });
        server.route("/silent.html", [](const PageRequest&) {  // linked from nowhere
            PageReply r = html_reply("<html><body>never sent</body></html>");
            // No page links here, so only a test that names this address as a start address ever
            // requests it.
            r.delay = kNoAnswer;
            return r;
        });
        server.route("/500.html", [=](const PageRequest&) { return html_reply("<html>error</html>", 500); });
        server.route("/cp1252.html", [=](const PageRequest&) {
            return typed("text/html; charset=windows-1252", "<html><body>caf\xe9 \x93quoted\x94</body></html>");
        });
        // 10 MiB of x plus 26 bytes of markup (12 before, 14 after); the executor test checks for
        // exactly 10*1024*1024+26 bytes.
        std::string big = "<html><body>" + std::string(10 * 1024 * 1024, 'x') + "</body></html>";
        server.page("/big.html", big);
        server.route("/data.json", [=](const PageRequest&) { return typed("application/json", "{\"a\": 1}"); });
        server.route("/redirect", [](const PageRequest&) { return redirect_reply("/c.html"); });
        // The byte 0xff can never appear in valid UTF-8, so reading this content type as text
        // fails; the test expects a UnicodeDecodeError item for it.
        server.route("/badtype.html", [=](const PageRequest&) { return typed("text/html\xff", "<html></html>"); });
        // The div holds "static" until the script runs, so "rendered by script" appears only when
        // a browser renders the page.
        server.page("/js.html",
                    "<html><body><div id=\"out\">static</div><script>document.getElementById('out')"
                    ".textContent = 'rendered by script';</script></body></html>");
        // Start page for the PDF spider: an HTML page, a JSON answer and another HTML page.
        server.page("/pdfstart.html", "<html><body><a href=\"/js.html\">J</a><a href=\"/data.json\">D</a>"
                                      "<a href=\"/deep2.html\">E</a></body></html>");
    }

    std::string base() const { return server.url(""); }
    std::string url(const std::string& path) const { return server.url(path); }
    /// How often `target` (path and query) was asked for.
    int count(const std::string& target) const {
        int n = 0;
        // Compares the whole target, query included, so /a.html and /a.html?x=1&y=2 are counted
        // separately; each match adds the bool as 0 or 1.
        for (const auto& r : server.requests()) n += r.target == target;
        return n;
    }

    // Members are constructed before the constructor body runs, so the routes above are added to a
    // server that already exists.
    PageServer server;
};

}  // namespace qavo::testing
