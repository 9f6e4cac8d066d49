// The self-update over real HTTPS on 127.0.0.1: a certificate made by
// openssl, keys and signatures made by minisign, packages written with
// libarchive, a throw-away install in a temporary folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <unistd.h>

#include "platform/updater/curl_http.hpp"
#include "platform/updater/extract.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/updater.hpp"

namespace platform::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that can't be opened reads as an empty string, so a missing file shows up in the tests as
// a content mismatch.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Creates the parent folders first, since ofstream doesn't. The temporary stream closes at the end
// of its statement, so the bytes can be read as soon as this returns.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}
// Runs through the shell with its output discarded. A failing ASSERT leaves only this function:
// the test is marked failed, but the caller goes on.
void run(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

struct Entry {
    std::string name;
    // The bytes of a file or the target of a symlink; ignored for a folder.
    std::string content;
    enum Type { File, Folder, Symlink } type = File;
};

// A .tar.gz with exactly these entry names.
void write_package(const fs::path& file, const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    // Filter and format have to be chosen before the archive is opened.
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        if (e.type == Entry::Folder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (e.type == Entry::Symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0755);
            // The size goes into the header, so it must be set before the header is written;
            // libarchive then takes no more data than was declared.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        }
        archive_write_header(a, entry);
        if (e.type == Entry::File) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and flushes gzip, so the file is complete for signing
    // and serving once this function returns.
    archive_write_close(a);
    archive_write_free(a);
}

// A package tree that installs without error when `version` agrees with the feed. Passing another
// version makes a package that contradicts its offer. The folders under share have no entries of
// their own, so unpacking has to create them.
std::vector<Entry> good_tree(const std::string& version) {
    return {{"VERSION", version + "\n"},
            {"bin", "", Entry::Folder},
            {"bin/tarvix", "#!/bin/sh\necho " + version + "\n"},
            {"share/tarvix/self-contained-install", "tarvix " + version + "\n"},
            {"share/tarvix/docs/readme.txt", "new docs"}};
}

// Material made once for the whole suite.
struct Keys {
    fs::path dir;
    fs::path cert, cert_key, other_cert, other_cert_key, secret, other_secret;
    std::string pubkey, other_pubkey; // Base64 of the key files
};

// Null until Suite::SetUp has finished, so it can be used inside tests and fixtures but not during
// static initialization.
Keys* g_keys = nullptr;

// Encodes the whole file, comment line included, and leaves a .b64 file beside it. -w0 keeps the
// result on one line.
std::string base64_of_file(const fs::path& file) {
    const fs::path out = file.string() + ".b64";
    std::system(("base64 -w0 " + file.string() + " > " + out.string()).c_str());
    return read(out);
}

class Suite : public ::testing::Environment {
public:
    void SetUp() override {
        // Static, because g_keys points to it long after SetUp has returned.
        static Keys keys;
        // The process id keeps test programs running at the same time out of each other's folders.
        keys.dir = fs::temp_directory_path() / ("tarvix-upd-keys-" + std::to_string(::getpid()));
        fs::create_directories(keys.dir);
        // Makes a self-signed certificate, which can therefore also serve as the client's trusted
        // root. The alternative name holds the IP address because the test URLs address the server
        // by it, and the client matches the certificate against the URL's host.
        auto cert = [&](const std::string& name, fs::path& crt, fs::path& key) {
            crt = keys.dir / (name + ".pem");
            key = keys.dir / (name + ".key");
            run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
                " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                key.string() + " -out " + crt.string());
        };
        cert("server", keys.cert, keys.cert_key);
        cert("stranger", keys.other_cert, keys.other_cert_key);
        // -W makes a key without a password, so neither this command nor a later signing waits for
        // input. The secret is saved as name + ".key" in the folder the certificate keys use too,
        // so the four names must differ.
        auto pair = [&](const std::string& name, fs::path& secret, std::string& pub) {
            secret = keys.dir / (name + ".key");
            const fs::path pubfile = keys.dir / (name + ".pub");
            run("minisign -G -W -f -p " + pubfile.string() + " -s " + secret.string());
            pub = base64_of_file(pubfile);
        };
        pair("release", keys.secret, keys.pubkey);
        pair("other", keys.other_secret, keys.other_pubkey);
        g_keys = &keys;
    }
    void TearDown() override { fs::remove_all(g_keys->dir); }
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object, so nothing here deletes it.
const auto* const kSuite = ::testing::AddGlobalTestEnvironment(new Suite);

// minisign's signature text of `file` (prehashed unless `legacy`).
std::string sign(const fs::path& file, bool legacy = false, const fs::path& secret = {}) {
    // The signature is written beside the package and returned as text. An empty `secret` means
    // the release key. The trusted comment is fixed, and the tampering test searches for exactly
    // these words.
    const fs::path sig = file.string() + ".minisig";
    run("minisign -S -W " + std::string(legacy ? "-l " : "") + "-s " +
        (secret.empty() ? g_keys->secret : secret).string() + " -m " + file.string() + " -x " + sig.string() +
        " -t 'tarvix update'");
    return read(sig);
}

// An HTTPS server on 127.0.0.1 whose answers the test sets per path.
class FeedServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // Needs g_keys, so a server can only be made once the suite is set up. One catch-all route
    // looks up the path at request time, which lets tests change answers while the server runs.
    FeedServer() : server_(g_keys->cert.c_str(), g_keys->cert_key.c_str()) {
        server_.Get(".*", [this](const httplib::Request& q, httplib::Response& r) {
            Handler h;
            {
                // The handler is copied under the lock and called after it is released. A slow
                // handler thus doesn't block route(), and replacing a route doesn't destroy a
                // handler that is still running.
                std::lock_guard lock(mutex_);
                auto it = routes_.find(q.path);
                if (it != routes_.end()) h = it->second;
            }
            if (h)
                h(q, r);
            else
                r.status = 404;
        });
        // Takes a free port chosen by the system. Binding comes before the thread starts, so url()
        // has the right port as soon as the constructor is done.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The wait that follows keeps the constructor from returning before the server runs, so
        // that stop() in the destructor meets a started server.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~FeedServer() {
        // Stopping first makes listen_after_bind return; without it the join would wait forever,
        // and destroying an unjoined thread would end the program.
        server_.stop();
        thread_.join();
    }
    void route(const std::string& path, Handler h) {
        std::lock_guard lock(mutex_);
        // The last handler set for a path wins. Tests rely on this to replace the package or the
        // feed after offer() has set both.
        routes_[path] = std::move(h);
    }
    void text(const std::string& path, std::string body, int status = 200) {
        // Captures by value, since the handler outlives this call.
        route(path, [body, status](const httplib::Request&, httplib::Response& r) {
            r.status = status;
            r.set_content(body, "application/json");
        });
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Handler> routes_;
};

// Gives a test its own server and a small fake install of version 1.0.26 to update, both gone when
// the test ends.
class SelfUpdate : public ::testing::Test {
protected:
    SelfUpdate() {
        dir_ = fs::temp_directory_path() / ("tarvix-upd-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // The install sits alone in "apps", while packages and other test files go straight into
        // dir_. That is why expect_untouched() can treat anything else in "apps" as a leftover.
        root_ = dir_ / "apps" / "tarvix";
        write(root_ / "VERSION", "1.0.26\n");
        write(root_ / "bin/tarvix", "old program");
        // The marker is what makes this tree replaceable: a tree with bin/tarvix but no marker is
        // refused by locate_install.
        write(root_ / kInstallMarker, "tarvix 1.0.26\n");
        write(root_ / "share/tarvix/docs/readme.txt", "old docs");
    }
    ~SelfUpdate() override { fs::remove_all(dir_); }

    // An empty `ca` or `pubkey` stands for the right one, so a test passes only what it wants to
    // be wrong. The feed path is the same one that serve_feed() answers on.
    Updater make(fs::path ca = {}, std::string pubkey = {}) {
        Settings s;
        s.feed_url = server_.url("/update/linux-x86_64/1.0.26");
        s.pubkey = pubkey.empty() ? g_keys->pubkey : pubkey;
        s.current = app_context::parse_version("1.0.26");
        s.platform_key = "linux-x86_64";
        s.executable = root_ / "bin/tarvix";
        s.download_stall = 2s;
        return Updater(std::move(s), make_curl_http(ca.empty() ? g_keys->cert : ca));
    }

    // Serves `entries` as /pkg.tar.gz and a feed offering `version` for it.
    void offer(const std::string& version, const std::vector<Entry>& entries, bool legacy = false,
               const std::function<std::string(std::string)>& edit_signature = {}) {
        // Numbered from pkg-0, so several offers in a test don't overwrite each other.
        // OneInstallAtATime reads pkg-0 by name.
        const fs::path pkg = dir_ / ("pkg-" + std::to_string(served_++) + ".tar.gz");
        write_package(pkg, entries);
        std::string signature = sign(pkg, legacy);
        // The edit comes after signing and before the feed is built, so the package bytes stay as
        // signed and only the signature text is changed.
        if (edit_signature) signature = edit_signature(signature);
        serve_package(read(pkg));
        serve_feed(version, server_.url("/pkg.tar.gz"), signature);
    }
    void serve_package(std::string bytes) {
        server_.route("/pkg.tar.gz", [bytes](const httplib::Request&, httplib::Response& r) {
            r.set_content(bytes, "application/gzip");
        });
    }
    // Only the signature is escaped, because minisign's text spans several lines and JSON strings
    // can't hold raw line breaks. Version and url go in as they are and must not contain quotes or
    // backslashes.
    void serve_feed(const std::string& version, const std::string& url, const std::string& signature) {
        feed_text_ = "{\"version\":\"" + version +
                     "\",\"notes\":\"Fixes\",\"pub_date\":\"2026-12-01T10:00:00Z\","
                     "\"platforms\":{\"linux-x86_64\":{\"url\":\"" +
                     url + "\",\"signature\":" + quote(signature) + "}}}";
        server_.text("/update/linux-x86_64/1.0.26", feed_text_);
    }
    static std::string quote(const std::string& s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '\n')
                out += "\\n";
            else if (c == '"' || c == '\\')
                (out += '\\') += c;
            else
                out += c;
        }
        return out + "\"";
    }

    // Uses EXPECT because ASSERT can't be used in a function that returns a value. Without an
    // offer it returns an empty one, so the caller fails on its own checks instead of reading an
    // empty optional.
    Offer check_offer(Updater& u) {
        CheckOutcome out = u.check(3s);
        EXPECT_EQ(out.error, "");
        EXPECT_TRUE(out.offer.has_value());
        return out.offer.value_or(Offer{});
    }
    void expect_untouched() {
        EXPECT_EQ(read(root_ / "bin/tarvix"), "old program");
        EXPECT_EQ(read(root_ / "VERSION"), "1.0.26\n");
        // A previous tree would mean that the swap had begun.
        EXPECT_FALSE(fs::exists(previous_tree(root_)));
        // No staging folder left beside the install.
        for (const auto& e : fs::directory_iterator(root_.parent_path()))
            EXPECT_EQ(e.path().filename(), "tarvix") << e.path();
    }

    FeedServer server_;
    fs::path dir_, root_;
    int served_ = 0;
    std::string feed_text_;
};

TEST_F(SelfUpdate, CheckReadsTheFeedOverHttps) {
    auto u = make();
    server_.text("/update/linux-x86_64/1.0.26", "", 204);
    EXPECT_EQ(u.check(3s).error, "");
    EXPECT_FALSE(u.check(3s).offer);

    // The running version and an older one: both are valid answers without an update, so neither
    // an offer nor an error is expected. The signature "sig" is no obstacle, as check() doesn't
    // verify it.
    for (const char* version : {"1.0.26", "1.0.25"}) {
        serve_feed(version, server_.url("/pkg.tar.gz"), "sig");
        const CheckOutcome out = u.check(3s);
        EXPECT_EQ(out.error, "") << version;
        EXPECT_FALSE(out.offer) << version;
    }
    serve_feed("1.0.27", server_.url("/pkg.tar.gz"), "sig");
    const Offer first = check_offer(u);
    EXPECT_EQ(first.version, "1.0.27");
    EXPECT_EQ(first.date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(first.body, "Fixes");
    // A second check of the same feed gives a new rid, so an rid stands for one check's offer and
    // not for a version.
    EXPECT_NE(check_offer(u).rid, first.rid);
}

TEST_F(SelfUpdate, CheckFailuresAreErrors) {
    auto u = make();
    // One updater goes through all cases, and each step replaces the feed's answer. A failed check
    // must therefore not spoil the next one.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { server_.text("/update/linux-x86_64/1.0.26", "oops", 500); }, "HTTP status 500"},
        {[&] { server_.text("/update/linux-x86_64/1.0.26", "{\"version\":"); }, "not JSON"},
        {[&] {
             server_.text(
                 "/update/linux-x86_64/1.0.26",
                 R"({"version":"1.0.27","platforms":{"windows-x86_64":{"url":"https://x/p","signature":"s"}}})");
         },
         "no package for linux-x86_64"},
        {[&] { server_.text("/update/linux-x86_64/1.0.26", std::string((1 << 20) + 10, ' ')); }, "larger than"},
        {[&] {
             // A redirect from HTTPS to plain HTTP has to end in an error, unlike the HTTPS
             // redirect that the next test expects to be followed.
             server_.route("/update/linux-x86_64/1.0.26", [&](const httplib::Request&, httplib::Response& r) {
                 r.set_redirect("http://127.0.0.1:1/feed");
             });
         },
         "failed"},
    };
    for (const auto& [arrange, expect] : cases) {
        arrange();
        const CheckOutcome out = u.check(3s);
        EXPECT_NE(out.error.find(expect), std::string::npos) << out.error;
        EXPECT_FALSE(out.offer);
    }
}

TEST_F(SelfUpdate, HttpsRedirectsAreFollowedAndPlainHttpIsRefused) {
    auto u = make();
    serve_feed("1.0.27", server_.url("/pkg.tar.gz"), "sig");
    server_.route("/moved", [&](const httplib::Request&, httplib::Response& r) {
        r.set_redirect(server_.url("/update/linux-x86_64/1.0.26"));
    });
    // No public key is set, since these updaters only check and install nothing.
    Settings s;
    s.feed_url = server_.url("/moved");
    s.current = app_context::parse_version("1.0.26");
    s.platform_key = "linux-x86_64";
    Updater moved(s, make_curl_http(g_keys->cert));
    EXPECT_TRUE(moved.check(3s).offer);

    // The expected message names the scheme, so a mere connection failure on this port would not
    // satisfy the test.
    s.feed_url = "http://127.0.0.1:9/update";
    Updater plain(s, make_curl_http(g_keys->cert));
    EXPECT_NE(plain.check(3s).error.find("only HTTPS"), std::string::npos);
}

TEST_F(SelfUpdate, StalledFeedTimesOut) {
    auto u = make();
    std::atomic<bool> release{false};
    server_.route("/update/linux-x86_64/1.0.26", [&](const httplib::Request&, httplib::Response& r) {
        // Holds the answer back for at most 100 x 10 ms = 1 s, or until the test sets `release`.
        for (int i = 0; i < 100 && !release; ++i) std::this_thread::sleep_for(10ms);
        r.status = 204;
    });
    const auto start = std::chrono::steady_clock::now();
    const CheckOutcome out = u.check(200ms);
    // Lets the handler finish early, so that stopping the server needn't wait out the full second.
    release = true;
    // 900 ms lies between the 200 ms limit and the handler's 1 s: a check that waited for the
    // answer would take too long and fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_NE(out.error.find("timed out"), std::string::npos) << out.error;
}

TEST_F(SelfUpdate, UntrustedCertificateFailsTheCheck) {
    // The client trusts only the stranger's certificate, while the server shows its own. The 204
    // answer would be fine by itself, so the error has to come from the TLS handshake.
    auto u = make(g_keys->other_cert);
    server_.text("/update/linux-x86_64/1.0.26", "", 204);
    const CheckOutcome out = u.check(3s);
    EXPECT_NE(out.error.find("certificate"), std::string::npos) << out.error;
}

TEST_F(SelfUpdate, InstallSwapsInTheSignedTreeAndKeepsTheOldOne) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        // The first pass leaves 1.0.27 installed, so the old tree is rebuilt for the second. It
        // gets no VERSION file, which means the one read after the install came from the package.
        fs::remove_all(root_);
        write(root_ / "bin/tarvix", "old program");
        write(root_ / kInstallMarker, "tarvix 1.0.26\n");
        // A new updater for each pass, because restart_executable() must be empty before an
        // install and the previous pass has set it.
        auto u = make();
        offer("1.0.27", good_tree("1.0.27"), legacy);
        const Offer o = check_offer(u);
        EXPECT_FALSE(u.restart_executable());
        ASSERT_EQ(u.download_and_install(o.rid), "");
        EXPECT_EQ(read(root_ / "VERSION"), "1.0.27\n");
        EXPECT_EQ(read(root_ / "share/tarvix/docs/readme.txt"), "new docs");
        // The package stores the program with mode 0755; without the execute bit the restart could
        // not start it.
        EXPECT_NE(fs::status(root_ / "bin/tarvix").permissions() & fs::perms::owner_exec, fs::perms::none);
        // The old tree is kept whole beside the new one until discard_previous() removes it.
        EXPECT_EQ(read(previous_tree(root_) / "bin/tarvix"), "old program");
        EXPECT_EQ(u.restart_executable(), root_ / "bin/tarvix");
        u.discard_previous(); // the next start
        EXPECT_FALSE(fs::exists(previous_tree(root_)));
    }
}

TEST_F(SelfUpdate, BadSignaturesAndPackagesLeaveTheInstallAlone) {
    auto u = make();
    auto tamper_comment = [](std::string sig) {
        // Swaps "tarvix" for "evilxx", both 6 characters, so the layout stays valid and only the
        // signed comment differs.
        sig.replace(sig.find("tarvix update"), 6, "evilxx");
        return sig;
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* expect;
    };
    // In all of these cases the check itself succeeds, and the fault must be found by
    // download_and_install(). The expected texts differ by cause, so a case can't pass by failing
    // for another reason.
    const Case cases[] = {
        {"tampered trusted comment", [&] { offer("1.0.27", good_tree("1.0.27"), false, tamper_comment); },
         "trusted comment"},
        {"tampered package",
         [&] {
             offer("1.0.27", good_tree("1.0.27"));
             const fs::path pkg = dir_ / "evil.tar.gz";
             write_package(pkg, good_tree("6.6.6"));
             // Replaces only the bytes; the feed still carries the signature of the good package.
             serve_package(read(pkg));
         },
         "signature does not match"},
        {"other key",
         [&] {
             const fs::path pkg = dir_ / "other.tar.gz";
             write_package(pkg, good_tree("1.0.27"));
             // The signature is valid for these bytes but made with another key, so it must be
             // refused because of the key.
             const std::string sig = sign(pkg, false, g_keys->other_secret);
             serve_package(read(pkg));
             serve_feed("1.0.27", server_.url("/pkg.tar.gz"), sig);
         },
         "not the configured key"},
        {"dot-dot entry",
         [&] {
             auto t = good_tree("1.0.27");
             // This and the next two packages are properly signed, so the signature check lets
             // them through and unpacking has to refuse the entry.
             t.push_back({"../escape", "x"});
             offer("1.0.27", t);
         },
         "'..'"},
        {"absolute entry",
         [&] {
             auto t = good_tree("1.0.27");
             // Points into the test's own folder, where a file written by mistake can be seen
             // afterwards and is cleaned up.
             t.push_back({(dir_ / "abs").string(), "x"});
             offer("1.0.27", t);
         },
         "absolute"},
        {"symlink entry",
         [&] {
             auto t = good_tree("1.0.27");
             t.push_back({"share/link", "/etc", Entry::Symlink});
             offer("1.0.27", t);
         },
         "only files and folders"},
        {"older VERSION inside", [&] { offer("1.0.27", good_tree("1.0.20")); }, "holds version 1.0.20"},
        {"http package url",
         [&] {
             const fs::path pkg = dir_ / "plain.tar.gz";
             write_package(pkg, good_tree("1.0.27"));
             // The signature is right for the package, which leaves the plain HTTP address as the
             // only reason to refuse.
             serve_feed("1.0.27", "http://127.0.0.1:9/pkg.tar.gz", sign(pkg));
         },
         "only HTTPS"},
        {"package missing",
         [&] {
             offer("1.0.27", good_tree("1.0.27"));
             // Set after offer(), which would otherwise put the package back on this path.
             server_.text("/pkg.tar.gz", "", 404);
         },
         "HTTP status 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const Offer o = check_offer(u);
        const std::string error = u.download_and_install(o.rid);
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
        expect_untouched();
        EXPECT_FALSE(fs::exists(dir_ / "abs"));
        // Where "../escape" would land from a staging folder beside the install.
        EXPECT_FALSE(fs::exists(root_.parent_path() / "escape"));
        EXPECT_FALSE(u.restart_executable());
    }
}

TEST_F(SelfUpdate, UnpackingIsBoundedInEntriesAndBytes) {
    const fs::path pkg = dir_ / "caps.tar.gz";
    write_package(pkg, good_tree("1.0.27"));
    struct Case {
        ExtractLimits limits;
        const char* expect;
    };
    // One limit is lowered per case. The tree has 5 entries, over 3. With 8 bytes per file,
    // VERSION (7) passes and bin/tarvix (22) doesn't. With 30 bytes in total, 7 + 22 = 29 still
    // fits, but the marker's 14 make 43. The last case keeps the defaults and must succeed.
    const Case cases[] = {
        {{.max_entries = 3}, "too many entries"},
        {{.max_file_bytes = 8}, "too large"},
        {{.max_total_bytes = 30}, "more than the allowed size"},
        {{}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh folder per case, so files from a run that stopped halfway can't affect the next.
        const fs::path into = dir_ / ("into-" + std::to_string(n++));
        fs::create_directories(into);
        const std::string error = extract_package(pkg, into, c.limits);
        if (*c.expect == '\0')
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
    write(dir_ / "not-a-package", "plain text");
    EXPECT_NE(extract_package(dir_ / "not-a-package", dir_ / "into-0").find("not a .tar.gz"), std::string::npos);
}

TEST_F(SelfUpdate, OnlyASelfContainedInstallTheUserOwnsIsReplaced) {
    // A build tree.
    write(dir_ / "build/CMakeCache.txt", "");
    write(dir_ / "build/tarvix", "built");
    auto build = locate_install(dir_ / "build/tarvix");
    // ASSERT, because error() is read next and makes sense only for a failed result.
    ASSERT_FALSE(build.ok());
    EXPECT_NE(build.error().find("build tree"), std::string::npos);
    // A system install.
    auto system = locate_install("/usr/bin/env");
    ASSERT_FALSE(system.ok());
    EXPECT_NE(system.error().find("system install"), std::string::npos);
    // A tree without the marker.
    write(dir_ / "loose/bin/tarvix", "x");
    auto loose = locate_install(dir_ / "loose/bin/tarvix");
    ASSERT_FALSE(loose.ok());
    EXPECT_NE(loose.error().find("not a self-contained install"), std::string::npos);
    // Ours.
    auto ours = locate_install(root_ / "bin/tarvix");
    ASSERT_TRUE(ours.ok()) << ours.error();
    // Compared in canonical form, since the temporary folder may be reached through a symlink.
    EXPECT_EQ(*ours, fs::canonical(root_));
}

TEST_F(SelfUpdate, RefusalComesBeforeTheDownload) {
    write(dir_ / "build/CMakeCache.txt", "");
    write(dir_ / "build/tarvix", "built");
    Settings s;
    s.feed_url = server_.url("/update/linux-x86_64/1.0.26");
    s.pubkey = g_keys->pubkey;
    s.current = app_context::parse_version("1.0.26");
    s.platform_key = "linux-x86_64";
    s.executable = dir_ / "build/tarvix";
    Updater u(s, make_curl_http(g_keys->cert));
    // Atomic because the handler counts on a server thread while the test reads it here.
    std::atomic<int> downloads{0};
    offer("1.0.27", good_tree("1.0.27"));
    // Replaces the route that offer() has just set, so a download would be counted. The feed stays
    // valid: the check still offers the update, and only installing is refused.
    server_.route("/pkg.tar.gz", [&](const httplib::Request&, httplib::Response& r) {
        ++downloads;
        r.status = 404;
    });
    const std::string error = u.download_and_install(check_offer(u).rid);
    EXPECT_NE(error.find("build tree"), std::string::npos) << error;
    EXPECT_EQ(downloads.load(), 0);
    EXPECT_EQ(read(dir_ / "build/tarvix"), "built");
}

TEST_F(SelfUpdate, OneInstallAtATime) {
    auto u = make();
    offer("1.0.27", good_tree("1.0.27"));
    // This test's first offer, so served_ was 0 and the package is pkg-0.
    const fs::path pkg = dir_ / "pkg-0.tar.gz";
    const std::string bytes = read(pkg);
    std::atomic<bool> asked{false}, go{false};
    server_.route("/pkg.tar.gz", [&, bytes](const httplib::Request&, httplib::Response& r) {
        asked = true;
        // Keeps the first download open until `go`, at most 300 x 10 ms = 3 s, so a failing test
        // can't hang.
        for (int i = 0; i < 300 && !go; ++i) std::this_thread::sleep_for(10ms);
        r.set_content(bytes, "application/gzip");
    });
    const Offer o = check_offer(u);
    std::string first;
    std::thread t([&] { first = u.download_and_install(o.rid); });
    // Once the server has been asked for the package, the first install is surely under way, and
    // the second call must meet it.
    for (int i = 0; i < 300 && !asked; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(u.download_and_install(o.rid), "An update is already being installed.");
    go = true;
    // The join comes before `first` is read, since the other thread writes it.
    t.join();
    EXPECT_EQ(first, "");
    EXPECT_EQ(read(root_ / "VERSION"), "1.0.27\n");
    // After the first install has ended, the answer is about the unknown rid and no longer about a
    // running install, so the updater takes calls again.
    EXPECT_NE(u.download_and_install(9999).find("is not open"), std::string::npos);
}

} // namespace
} // namespace platform::updater
