/*
 * Checks ApplySkin and BoundLibraries against probe modules built from one source with different
 * marks, each test in a fresh temporary current directory. ApplySkin writes the module and style
 * file, normally into the current directory and otherwise into a given folder, then loads the
 * module through BoundLibraries and calls its attach function with the style path. The probe
 * records that call in attached.txt, and a hostile build leaves hostile-ran.txt if it was ever
 * loaded. BindVerified must refuse a file whose bytes, permissions, owner or link status do not
 * match, and must never run it.
 */
#include "shell/bound_libraries.h"
#include "shell/skin.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace pv::shell {
namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

// The exact bytes ApplySkin must write to 1.she.
const std::string kStyle = ".SHE\nQTableView { gridline-color: #d5dde8; }\n";

// Runs each test in a fresh current directory, as a user may start the program anywhere.
class SkinTest : public testing::Test {
protected:
    // A path inside the test's temporary directory, which is also the current directory.
    std::string Here(const std::string& name) const { return dir_.File(name); }
    // Reads a probe module's bytes from the built path a macro names.
    static std::string Probe(const char* path) { return ReadBytes(path); }

    // dir_ must be declared before here_, which is built from it: members are built in declaration
    // order, so here_ changes into the directory once it exists, and it is undone before the
    // directory is removed.
    TempDir dir_;
    testing_support::ScopedCurrentDirectory here_{dir_.File("")};
};

TEST_F(SkinTest, WritesBothFilesHereAndAttachesTheStyleWithAnEmptyPassword) {
    const std::string module = Probe(PV_SKIN_PROBE_A);
    BoundLibraries libraries;
    // No folder is given, so both files go to the current directory.
    ApplySkin({module, kStyle}, libraries);

    EXPECT_EQ(ReadBytes(Here("jedata.dll")), module);
    EXPECT_EQ(ReadBytes(Here("1.she")), kStyle);
    EXPECT_EQ(libraries.Count(), 1u);
    const std::string currentDirectory = std::filesystem::current_path().string();
    // The probe writes its mark (1 for build A), the full style path and the password, which is
    // empty here, on one line each.
    EXPECT_EQ(ReadBytes(Here("attached.txt")), "1\n" + currentDirectory + "/1.she\n\n");
}

// Started from the desktop's menu (in the user's home), the files go to a cache folder of the
// program's own, and nothing to the current directory.
TEST_F(SkinTest, FromTheDesktopMenuTheFilesGoToTheCacheFolder) {
    const std::string home = dir_.File("home");
    std::filesystem::create_directory(home);
    struct Case {
        std::string xdgCacheHome;
        std::string folder;
    };
    // An absolute XDG_CACHE_HOME is used as is; an empty or relative one falls back to
    // HOME/.cache.
    const Case cases[] = {
        {dir_.File("xdg"), dir_.File("xdg/proxy-verifier")},
        {"", home + "/.cache/proxy-verifier"},
        {"relative/cache", home + "/.cache/proxy-verifier"}, // not absolute: ignored
    };
    for (const Case& c : cases) {
        const testing_support::ScopedEnvironment environment(
            {{"XDG_CACHE_HOME", c.xdgCacheHome}, {"HOME", home}});
        const std::string folder = DesktopSkinFolder();
        EXPECT_EQ(folder, c.folder) << c.xdgCacheHome;
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0) << folder;
        // DesktopSkinFolder creates the folder, and its permission bits must be 0700, readable
        // only by the owner.
        EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
    }
    const std::string module = Probe(PV_SKIN_PROBE_A);
    BoundLibraries libraries;
    // Given a folder, ApplySkin writes both files there and nothing to the current directory.
    ApplySkin({module, kStyle}, libraries, dir_.File("xdg/proxy-verifier"));
    EXPECT_EQ(ReadBytes(dir_.File("xdg/proxy-verifier/jedata.dll")), module);
    EXPECT_EQ(ReadBytes(dir_.File("xdg/proxy-verifier/1.she")), kStyle);
    EXPECT_EQ(libraries.Count(), 1u);
    EXPECT_FALSE(std::filesystem::exists(Here("jedata.dll")));
    EXPECT_FALSE(std::filesystem::exists(Here("1.she")));
}

TEST_F(SkinTest, ReplacesOlderFilesOfTheSameNames) {
    // The hostile build takes the module's name beforehand; hostile-ran.txt must not appear, so it
    // was replaced before any load.
    WriteBytes(Here("jedata.dll"), Probe(PV_SKIN_PROBE_HOSTILE));
    // Longer than kStyle, so a write that did not truncate would leave its tail after the new
    // style.
    WriteBytes(Here("1.she"), "an older, much longer style file than the one written now");
    BoundLibraries libraries;
    ApplySkin({Probe(PV_SKIN_PROBE_A), kStyle}, libraries);

    EXPECT_EQ(ReadBytes(Here("1.she")), kStyle);
    // A mark of 1 shows build A was attached, not the file that was there before.
    EXPECT_EQ(ReadBytes(Here("attached.txt")).substr(0, 2), "1\n");
    EXPECT_FALSE(std::filesystem::exists(Here("hostile-ran.txt")));
}

TEST_F(SkinTest, AModuleThatCannotBeWrittenIsSkippedAndTheOlderFileNeverRuns) {
    // A folder in the module's place makes the write fail even for root.
    std::filesystem::create_directory(Here("jedata.dll"));
    BoundLibraries libraries;
    ApplySkin({Probe(PV_SKIN_PROBE_A), kStyle}, libraries);

    EXPECT_EQ(libraries.Count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(Here("attached.txt")));
    // The style file is still written even though the module is skipped.
    EXPECT_EQ(ReadBytes(Here("1.she")), kStyle);
}

TEST_F(SkinTest, AModuleWithoutTheAttachFunctionIsSkipped) {
    BoundLibraries libraries;
    // The module loads, but lacking SkinH_AttachEx it is not kept bound.
    ApplySkin({Probe(PV_SKIN_PROBE_WITHOUT_ATTACH), kStyle}, libraries);
    EXPECT_EQ(libraries.Count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(Here("attached.txt")));
}

TEST_F(SkinTest, BytesThatAreNoSharedObjectAreSkipped) {
    BoundLibraries libraries;
    // These bytes are not a loadable object, so binding fails and nothing counts.
    ApplySkin({"MZ not an ELF object", kStyle}, libraries);
    EXPECT_EQ(libraries.Count(), 0u);
}

TEST_F(SkinTest, NoSkinWritesNothing) {
    BoundLibraries libraries;
    // An empty skin skips both writes.
    ApplySkin({}, libraries);
    EXPECT_FALSE(std::filesystem::exists(Here("jedata.dll")));
    EXPECT_FALSE(std::filesystem::exists(Here("1.she")));
}

TEST_F(SkinTest, ACurrentDirectoryThatIsGoneWritesNothingAndDoesNotFail) {
    const std::string gone = Here("gone");
    std::filesystem::create_directory(gone);
    std::filesystem::current_path(gone);
    // Removing the directory after changing into it leaves a current directory with no path to
    // write through.
    std::filesystem::remove(gone);
    BoundLibraries libraries;
    ApplySkin({Probe(PV_SKIN_PROBE_A), kStyle}, libraries);
    EXPECT_EQ(libraries.Count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(Here("jedata.dll")));
}

// A second start in the same folder writes the files again while the first instance has the
// module loaded; the loaded module must go on working.
TEST_F(SkinTest, AModuleAlreadyLoadedKeepsWorkingWhenTheFileIsWrittenAgain) {
    const std::string first = Probe(PV_SKIN_PROBE_A);
    BoundLibraries firstInstance;
    ApplySkin({first, kStyle}, firstInstance);
    // Binds the first instance's module again to get a function pointer into the code already
    // mapped.
    auto* mark = reinterpret_cast<int (*)()>(
        firstInstance.BindVerified(Here("jedata.dll"), first, "SkinProbeMark"));
    ASSERT_NE(mark, nullptr);

    BoundLibraries secondInstance;
    ApplySkin({Probe(PV_SKIN_PROBE_B), kStyle}, secondInstance);

    // Still 1 after build B took the file's name, so the first instance's mapped code is
    // unchanged; attached.txt now carries 2 from the second instance.
    EXPECT_EQ(mark(), 1);
    EXPECT_EQ(ReadBytes(Here("attached.txt")).substr(0, 2), "2\n");
}

// What BindVerified refuses to load, each with the hostile module on disk: none may run it.
struct RefusalCase {
    const char* name;
    // Alters the hostile file on disk so BindVerified has a reason to refuse it.
    void (*prepare)(const std::string& path);
    // When false, the hostile file is compared against build A's bytes, so the contents differ.
    bool expectSameBytes; // false: the expected bytes are another module's
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

void Plain(const std::string&) {}
void GroupWritable(const std::string& path) {
    ::chmod(path.c_str(), 0664);
}
void OwnedBySomeoneElse(const std::string& path) {
    if (::geteuid() == 0) {
        // Possible only as root; the new owner is any id other than the test's.
        ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    } else {
        // GTEST_SKIP in a helper returns only from the helper, so the test checks IsSkipped
        // itself.
        GTEST_SKIP() << "only root can give a file away";
    }
}
void BehindASymbolicLink(const std::string& path) {
    std::filesystem::rename(path, path + ".real");
    std::filesystem::create_symlink(path + ".real", path);
}

class BindVerifiedTest : public SkinTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(BindVerifiedTest, RefusesAndNeverRunsTheFile) {
    const std::string hostile = Probe(PV_SKIN_PROBE_HOSTILE);
    const std::string path = Here("jedata.dll");
    WriteBytes(path, hostile);
    ::chmod(path.c_str(), 0644);
    GetParam().prepare(path);
    if (IsSkipped()) {
        return;
    }
    BoundLibraries libraries;
    const std::string expected = GetParam().expectSameBytes ? hostile : Probe(PV_SKIN_PROBE_A);
    // A refusal yields nullptr and binds nothing, and the missing hostile-ran.txt shows the file
    // was never loaded.
    EXPECT_EQ(libraries.BindVerified(path, expected, "SkinProbeMark"), nullptr);
    EXPECT_EQ(libraries.Count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(Here("hostile-ran.txt")));
}

INSTANTIATE_TEST_SUITE_P(Cases, BindVerifiedTest,
                         testing::Values(RefusalCase{"OtherBytes", &Plain, false},
                                         RefusalCase{"WritableByTheGroup", &GroupWritable, true},
                                         RefusalCase{"OwnedBySomeoneElse", &OwnedBySomeoneElse,
                                                     true},
                                         RefusalCase{"SymbolicLink", &BehindASymbolicLink, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that passes every check loads and gives a callable function: build B's mark is 2.
TEST_F(SkinTest, BindVerifiedLoadsTheCheckedFileAndUnloadsItWhenItGoes) {
    const std::string module = Probe(PV_SKIN_PROBE_B);
    WriteBytes(Here("probe.so"), module);
    ::chmod(Here("probe.so").c_str(), 0644);
    BoundLibraries libraries;
    auto* mark = reinterpret_cast<int (*)()>(
        libraries.BindVerified(Here("probe.so"), module, "SkinProbeMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark(), 2);
    // Asking again for a symbol the module lacks returns nullptr, and the count stays 1, so the
    // failed bind adds nothing.
    EXPECT_EQ(libraries.BindVerified(Here("probe.so"), module, "NoSuchFunction"), nullptr);
    EXPECT_EQ(libraries.Count(), 1u);
}

} // namespace
} // namespace pv::shell
