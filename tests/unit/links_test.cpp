/*
 * Checks the two steps from a zolt link to an address on the server: links::site_path turns a
 * parsed link into a path, and links::server_address joins a path to the server's address. Either
 * step gives nothing for input that must not be followed.
 */
#include "links/links.hpp"

#include <gtest/gtest.h>

TEST(Links, SitePathsOfLinks) {
    struct Case {
        const char* link;
        const char* path;  // nullptr: not a zolt link
    } cases[] = {
        {"zolt://acme/-/chat/dm/chn_1", "/acme/-/chat/dm/chn_1"},
        {"zolt://acme", "/acme"},
        {"zolt://acme/", "/acme/"},
        {"zolt://acme/-/chat?x=1#top", "/acme/-/chat?x=1"},
        {"zolt://acme/x?", "/acme/x?"},
        {"zolt://acme/x?#", "/acme/x?"},
        {"zolt://acme/x#a?b", "/acme/x"},
        {"zolt://Acme/X", "/Acme/X"},
        {"ZOLT://acme", "/acme"},
        {"zolt://acme:8080/x", "/acme/x"},
        {"zolt://user:pw@acme/x", "/acme/x"},
        {"zolt://acme/../x", "/acme/x"},
        {"zolt:///acme/x", "/acme/x"},
        {"zolt:acme/x", "/acme/x"},
        {"zolt:", "/"},
        {"zolt:?q", "/?q"},
        {"zolt:https://other.example/x", "/https://other.example/x"},
        {"zolt://a%20b/c d", "/a%20b/c%20d"},
        // A page resolving these against itself must stay on the server.
        {"zolt:////evil.example/x", "/evil.example/x"},
        {"zolt:/\\evil.example/x", "/evil.example/x"},
        {"zolt:\\\\evil.example\\x?a\\b", "/evil.example/x?a\\b"},
        {"zolt://acme//x", "/acme//x"},
        {"https://acme/x", nullptr},
        {"zolts://acme/x", nullptr},
    };
    for (const auto& c : cases) {
        auto link = url::parse(c.link);
        ASSERT_TRUE(link) << c.link;
        auto path = links::site_path(*link);
        if (!c.path) {
            EXPECT_FALSE(path) << c.link;
            // There is no path to compare, and the dereference below needs one.
            continue;
        }
        ASSERT_TRUE(path) << c.link;
        EXPECT_EQ(*path, c.path) << c.link;
    }
}

TEST(Links, SitePathsStayOnTheServer) {
    auto server = url::parse("https://zolt.acme.example/");
    ASSERT_TRUE(server);
    // "/acme/../../x" cannot climb above the root and ends at "/x". Two leading slashes would name
    // another host, so they become one. A path that reads as a scheme after its first slash, such
    // as "/http:x", gets no address.
    struct Case {
        const char* path;
        const char* address;  // nullptr: the window is not navigated
    } cases[] = {
        {"/acme/-/chat/dm/chn_1", "https://zolt.acme.example/acme/-/chat/dm/chn_1"},
        {"/", "https://zolt.acme.example/"},
        {"/acme/x?", "https://zolt.acme.example/acme/x?"},
        {"/acme/../../x", "https://zolt.acme.example/x"},
        {"//evil.example/x", "https://zolt.acme.example/evil.example/x"},
        {"/https://evil.example/x", nullptr},
        {"/javascript:alert(1)", nullptr},
        {"/data:text/html,hi", nullptr},
        {"/http:x", nullptr},
    };
    for (const auto& c : cases) {
        auto address = links::server_address(*server, c.path);
        if (!c.address) {
            EXPECT_FALSE(address) << c.path << " -> " << (address ? address->href() : "");
            continue;
        }
        ASSERT_TRUE(address) << c.path;
        EXPECT_EQ(address->href(), c.address) << c.path;
    }
}
