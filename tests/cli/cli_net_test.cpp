// Lyrics and updates through the front end against local servers.
#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "foundation/files.h"
#include "library/tags.h"
#include "support/fake_http_server.h"

namespace {

// Returns the text after the blank line that ends the headers, up to the next CRLF or the end; it
// is empty when the request has no blank line. Example: "...\r\n\r\nact=query&ar=X\r\n" gives
// "act=query&ar=X".
std::string BodyOf(const std::string& request) {
    const size_t start = request.find("\r\n\r\n");
    return start == std::string::npos ? "" : request.substr(start + 4, request.find("\r\n", start + 4) - start - 4);
}

// The exact bytes of a request of the system's own HTTP client to 127.0.0.1:
// every command names the application, without an application object.
std::string OwnClientRequest(const std::string& method, const std::string& path, const std::string& body = "") {
    // The header order and spacing are fixed, including the missing space after "Content-Type:",
    // because the recorded requests are compared byte for byte.
    std::string request = method + " " + path +
                          " HTTP/1.1\r\nAccept: */*\r\nHost: 127.0.0.1\r\nUser-Agent: melodex_mac\r\n"
                          "Cache-Control: no-cache\r\nContent-Type:application/x-www-form-urlencoded\r\n"
                          "Connection: close\r\n";
    // With a body, Content-Length counts only the body, and the body is followed by its own CRLF
    // before the final one.
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
    // The expected text ends with a CRLF and a single NUL byte; without a body that CRLF closes
    // the header block.
    return request + "\r\n" + std::string(1, '\0');
}

TEST(CliLyrics, ShowsTheTextsFoundAndSavesTheChosenOne) {
    CFakeHttpServer serviceA;
    CFakeHttpServer serviceB;
    // Service A answers a body that starts with act=query& with two results, and any other request
    // with a lyrics text chosen by whether the body holds id=1; the second text contains an HTML
    // entity that the command must decode.
    serviceA.SetHandler([](const std::string& request) {
        const std::string body = BodyOf(request);
        // rfind starting at position 0 can only match at the start, so this is a prefix test.
        if (body.rfind("act=query&", 0) == 0)
            return CFakeResponse::Plain(200, "<result id=\"1\" title=\"One\"/><result id=\"2\" title=\"Two\"/>");
        return CFakeResponse::Plain(200, body.find("id=1") != std::string::npos ? "first words" : "caf&eacute; words");
    });
    // Service B has one queued 404, so all the results come from service A.
    serviceB.Enqueue(CFakeResponse::Plain(404, "none"));
    CCliSandbox box;
    // These variables point the two lyrics lookups at the local servers; HostPort("") supplies the
    // host:port text.
    box.SetEnv("MELODEX_LYRICS_A_HOST", serviceA.HostPort(""));
    box.SetEnv("MELODEX_LYRICS_B_HOST", serviceB.HostPort(""));
    const std::string song = box.CopyFixture("short_44k_stereo_cbr128.mp3", "a.mp3");
    // The title and artist written here are what the query sends as ti and ar.
    box.Json({"write-tags", song, "--title", "Song", "--artist", "Band"});

    // Without --save the command only lists the texts it found, and the file gets no lyrics frame.
    const CJson found = box.Json({"lyrics", song});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["title"].text, "One");
    EXPECT_EQ(found[1]["lyrics"].text, "caf\xc3\xa9 words");
    EXPECT_FALSE(HasLyricsFrame(song));
    EXPECT_EQ(serviceA.Requests().at(0),
              OwnClientRequest("POST", "/soap.php", "act=query&ar=Band&ti=Song&cln=Corvina&clv=2.0.0&and=1"));
    EXPECT_EQ(serviceB.Requests().at(0),
              OwnClientRequest("GET", "/api_search.php?auth=wEbpaq&songtitle=Song&artist=Band&"));

    // --save counts results from one: 2 stores the second text, and 3 is past the two results.
    box.Json({"lyrics", "--save", "2", song});
    EXPECT_TRUE(HasLyricsFrame(song));

    // An out-of-range result number fails with status 1, whereas delete-frame treats an
    // out-of-range index as a usage error with status 2.
    const CCliResult outside = box.Run({"lyrics", "--save", "3", song});
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.err.find("no result 3"), std::string::npos) << outside.err;
}

TEST(CliLyrics, ServersDownOrNothingToSearchFor) {
    CCliSandbox box;
    // No server is started in this test; both lookups are pointed at port 1 of the local machine.
    box.SetEnv("MELODEX_LYRICS_A_HOST", "127.0.0.1:1");
    box.SetEnv("MELODEX_LYRICS_B_HOST", "127.0.0.1:1");
    const std::string song = box.CopyFixture("short_44k_stereo_cbr128.mp3", "a.mp3");
    // A song without title and artist tags makes the command fail with status 1.
    const CCliResult untagged = box.Run({"lyrics", song});
    EXPECT_EQ(untagged.status, 1);
    EXPECT_NE(untagged.err.find("no title or artist"), std::string::npos) << untagged.err;

    box.Json({"write-tags", song, "--title", "Song"});
    // With only a title tag the lookup goes ahead; when neither server answers, the command still
    // exits with 0, reports on stderr and prints an empty JSON array.
    const CCliResult down = box.Run({"--json", "lyrics", song});
    EXPECT_EQ(down.status, 0);
    EXPECT_NE(down.err.find("No lyrics found."), std::string::npos) << down.err;
    EXPECT_EQ(CJson::Parse(down.out).size(), 0u);
}

std::string VersionDocument(const std::string& version, const std::string& url) {
    // The file size is written with a thousands comma, and the release date is split into separate
    // day, month and year integers, so the command's parsing of both is exercised.
    return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>productVersion</key><string>" + version + "</string>\n"
           "<key>productReleaseNotes</key><string>Faster</string>\n"
           "<key>productFileSize</key><string>1,234</string>\n"
           "<key>fileReleaseDateD</key><integer>11</integer>\n"
           "<key>fileReleaseDateM</key><integer>12</integer>\n"
           "<key>fileReleaseDateY</key><integer>2026</integer>\n"
           "<key>productDownloadURL</key><string>" + url + "</string>\n</dict></plist>\n";
}

TEST(CliUpdate, ChecksAndDownloadsTheOfferedVersion) {
    const std::string payload(3000, 'x');  // outlives the server's threads
    CFakeHttpServer server;
    // The version request gets a document that offers 9.9 at this server's own URL; any other
    // request gets the payload.
    server.SetHandler([&](const std::string& request) {
        if (request.find("GET /version.plist") == 0)
            return CFakeResponse::Plain(200, VersionDocument("9.9", server.Url("/Melodex-9.9.bin")));
        return CFakeResponse::Plain(200, payload);
    });
    CCliSandbox box;
    box.SetEnv("MELODEX_VERSION_URL", server.Url("/version.plist"));
    const CJson check = box.Json({"check-update"});
    // The offered 9.9 yields state 3, while the next test, which offers the running version,
    // expects state 2.
    EXPECT_EQ(check["state"].number, 3);
    EXPECT_EQ(check["version"].text, "9.9");
    // The date is written out from the three integer keys, weekday included.
    EXPECT_EQ(check["releaseDate"].text, "Friday, December 11, 2026");
    EXPECT_EQ(check["downloadUrl"].text, server.Url("/Melodex-9.9.bin"));
    EXPECT_EQ(check["fileSize"].number, 1234 * 1024);  // "1,234" counts kilobytes
    EXPECT_EQ(check["releaseNotes"].text, "Faster");
    // The version check goes through the system client, so the recorded request must equal
    // OwnClientRequest byte for byte.
    EXPECT_EQ(server.Requests().at(0), OwnClientRequest("GET", "/version.plist"));

    // The download is saved in the given folder under the last path segment of the offered URL.
    const CJson download = box.Json({"download-update", box.Dir().File("updates")});
    EXPECT_EQ(download["path"].text, box.Dir().File("updates") + "/Melodex-9.9.bin");
    EXPECT_EQ(ReadFileBytes(download["path"].text), payload);
    // The download goes through the transfer library, with its own header set.
    EXPECT_EQ(server.Requests().back(), "GET /Melodex-9.9.bin HTTP/1.1\r\nHost: " + server.HostPort("") +
                                            "\r\nUser-Agent: melodex_mac\r\nAccept: */*\r\n\r\n");
}

TEST(CliUpdate, UpToDateOrServerDown) {
    CFakeHttpServer server;
    server.SetHandler([&](const std::string&) {
        // The document offers exactly the running MELODEX_VERSION, so no newer version is
        // available.
        return CFakeResponse::Plain(200, VersionDocument(MELODEX_VERSION, "http://127.0.0.1:1/x"));
    });
    CCliSandbox box;
    box.SetEnv("MELODEX_VERSION_URL", server.Url("/version.plist"));
    EXPECT_EQ(box.Json({"check-update"})["state"].number, 2);
    // When nothing newer is offered, download-update reports a null path.
    EXPECT_TRUE(box.Json({"download-update", box.Dir().File("u")})["path"].IsNull());

    // With the version URL at local port 1 the document cannot be fetched, and the check fails
    // with status 1.
    box.SetEnv("MELODEX_VERSION_URL", "http://127.0.0.1:1/version.plist");
    const CCliResult down = box.Run({"check-update"});
    EXPECT_EQ(down.status, 1);
    EXPECT_NE(down.err.find("the version document could not be read"), std::string::npos) << down.err;
}

}  // namespace
