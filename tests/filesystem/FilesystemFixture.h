/*
 * Each test gets two sibling folders, the container's root and one outside it, and a service
 * started on that container. A test sends options with call, which runs them through the harness
 * and hands back a record of the answers; only and resultString then read that record. SetUp must
 * have made the container before startService, since the service is built from it. TearDown drops
 * the harness before the folders go.
 */
#pragma once

// A fresh container in a temporary folder per test, the Filesystem service
// behind a bridge harness, and helpers that read like the contract tables.

#include "base/Base64.h"
#include "base/Json.h"
#include "platform/net/Url.h"
#include "ports/testing/BridgeHarness.h"
#include "services/filesystem/FilesystemService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace calvento::filesystem::testing {

namespace fs = std::filesystem;

inline std::string readBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeBytes(const fs::path& p, std::string_view bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string fileUrlOf(const fs::path& p, bool directory = false)
{
    return platform::Url::fileUrl(p.string(), directory ? platform::Url::DirectoryHint::IsDirectory : platform::Url::DirectoryHint::NotDirectory)
        .absoluteString();
}

class FilesystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/calvento-fs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = fs::path(pattern) / "container";
        outside = fs::path(pattern) / "outside";
        fs::create_directories(root);
        fs::create_directories(outside);
        container = std::make_shared<platform::Container>(root);
        startService();
    }

    void TearDown() override
    {
        h.reset();
        // With an error code passed in, a folder that cannot be removed does not throw out of
        // TearDown. The parent of root is the mkdtemp folder, so outside goes with it.
        std::error_code ec;
        fs::remove_all(root.parent_path(), ec);
    }

    void startService()
    {
        h = std::make_unique<calvento::testing::BridgeHarness>();
        // The factory reads h and container through this, so both must be set before the service
        // is added.
        h->addService("Filesystem", [this](Bridge&) { return makeFilesystemService(h->filesystemDependencies(container)); });
        h->start();
    }

    std::shared_ptr<calvento::testing::CallRecord> call(std::string method, Object options = {})
    {
        return h->callAndRun("Filesystem", std::move(method), Value(std::move(options)));
    }

    // The single answer of a promise call.
    const calvento::testing::Answer& only(const std::shared_ptr<calvento::testing::CallRecord>& rec)
    {
        EXPECT_EQ(rec->answers.size(), 1u);
        return rec->answers.back();
    }

    std::string resultString(const std::shared_ptr<calvento::testing::CallRecord>& rec, std::string_view key)
    {
        auto& a = only(rec);
        EXPECT_FALSE(a.isRejection()) << a.message();
        auto* o = a.resultObject();
        // The two placeholders tell a result without this key from an answer without any result.
        return o ? o->getString(key, "<missing>") : "<no result>";
    }

    fs::path documents() const { return root / "Documents"; }
    fs::path library() const { return root / "Library"; }
    fs::path caches() const { return root / "Library" / "Caches"; }
    fs::path noCloud() const { return root / "Library" / "NoCloud"; }
    fs::path tmp() const { return root / "tmp"; }

    fs::path root, outside;
    std::shared_ptr<platform::Container> container;
    std::unique_ptr<calvento::testing::BridgeHarness> h;
};

} // namespace calvento::filesystem::testing
