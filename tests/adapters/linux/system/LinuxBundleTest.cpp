/*
 * Checks how a bundle folder is read: text values come from Contents/Info.plist and the program's
 * path from the same layout. The parameterised fixture writes one dictionary as XML and as binary,
 * and both must give the same answers. The plain tests find a bundle from an executable path, read
 * missing or broken property lists, and look up the running process.
 */
#include "adapters/linux/system/LinuxBundle.h"

#include <gtest/gtest.h>

#include "support/TemporaryFolder.h"

namespace norv {
namespace {

enum class Form { xml, binary };

class LinuxBundleTest : public testing::TestWithParam<Form> {
protected:
    TemporaryFolder folder;
    std::filesystem::path bundle = folder / "Apps/NORV.app";

    void writeInfo(plist_t dictionary) {
        const std::string bytes =
            GetParam() == Form::xml ? Plists::toXml(dictionary) : Plists::toBinary(dictionary);
        folder.write("Apps/NORV.app/Contents/Info.plist", bytes);
    }
};

TEST_P(LinuxBundleTest, ReadsTextValuesOnly) {
    PlistNode info(plist_new_dict());
    // The dictionary takes ownership of each node put into it, so only the root needs a PlistNode
    // to free it.
    plist_dict_set_item(info.get(), "CFBundleShortVersionString", plist_new_string("2.0.7"));
    plist_dict_set_item(info.get(), "CFBundleIdentifier", plist_new_string("com.brenhold.norv"));
    plist_dict_set_item(info.get(), "CFBundleExecutable", plist_new_string("NORV"));
    // A number on purpose: the lookup must come back empty instead of turning it into "13".
    plist_dict_set_item(info.get(), "LSMinimumSystemVersion", plist_new_uint(13));
    writeInfo(info.get());

    LinuxBundle read(bundle);
    EXPECT_EQ(read.infoString("CFBundleShortVersionString"), "2.0.7");
    EXPECT_EQ(read.infoString("CFBundleIdentifier"), "com.brenhold.norv");
    EXPECT_FALSE(read.infoString("LSMinimumSystemVersion")) << "not text";
    EXPECT_FALSE(read.infoString("Missing"));
    EXPECT_EQ(read.bundlePath(), bundle);
    EXPECT_EQ(read.executablePath(), bundle / "Contents/MacOS/NORV");
}

INSTANTIATE_TEST_SUITE_P(Forms, LinuxBundleTest, testing::Values(Form::xml, Form::binary),
                         [](const auto& info) { return info.param == Form::xml ? "Xml" : "Binary"; });

TEST(LinuxBundle, ExecutableInsideTheLayoutNamesItsBundle) {
    TemporaryFolder folder;
    PlistNode info(plist_new_dict());
    plist_dict_set_item(info.get(), "CFBundleShortVersionString", plist_new_string("1.2.3"));
    folder.write("NORV.app/Contents/Info.plist", Plists::toXml(info.get()));

    const auto executable = folder / "NORV.app/Contents/MacOS/NORV";
    const auto found = LinuxBundle::forExecutable(executable);
    EXPECT_EQ(found.bundlePath(), folder / "NORV.app");
    EXPECT_EQ(found.executablePath(), executable);
    EXPECT_EQ(found.infoString("CFBundleShortVersionString"), "1.2.3");

    // Without the Contents/MacOS layout around it, the executable's own folder counts as the
    // bundle, and no values are found there.
    const auto loose = LinuxBundle::forExecutable(folder / "build/norv");
    EXPECT_EQ(loose.bundlePath(), folder / "build");
    EXPECT_FALSE(loose.infoString("CFBundleShortVersionString"));
}

TEST(LinuxBundle, MissingOrBrokenInfoGivesNoValuesAndTheDefaultExecutable) {
    TemporaryFolder folder;
    EXPECT_FALSE(LinuxBundle(folder / "NORV.app").infoString("CFBundleIdentifier"));
    // There is no CFBundleExecutable to read here, so the program name falls back to NORV.
    EXPECT_EQ(LinuxBundle(folder / "NORV.app").executablePath(), folder / "NORV.app/Contents/MacOS/NORV");

    // The text breaks off inside a key, so parsing fails and even that key must not be reported.
    folder.write("Broken.app/Contents/Info.plist", "<plist><dict><key>x");
    EXPECT_FALSE(LinuxBundle(folder / "Broken.app").infoString("x"));
}

TEST(LinuxBundle, RunningProgramIsFoundFromItsExecutable) {
    const LinuxBundle running;
    EXPECT_EQ(running.executablePath(), std::filesystem::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace norv
