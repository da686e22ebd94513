/*
 * Checks where the program's folders lie, given an XdgEnvironment filled by hand, so the real
 * environment plays no part in the values set here. The cases cover set variables, fallbacks under
 * the home folder, a program with a container identifier, no home at all, and unacceptable group
 * identifiers.
 */
#include "adapters/linux/system/XdgFolders.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(XdgFolders, FollowsTheVariablesAndFallsBackUnderHome) {
    XdgEnvironment set;
    set.home = "/home/u";
    set.dataHome = "/data";
    set.cacheHome = "/cache";
    set.configHome = "/config";
    set.temporaryFolder = "/scratch";
    const XdgFolders fromVariables(set);
    EXPECT_EQ(fromVariables.home(), "/home/u");
    EXPECT_EQ(fromVariables.applicationSupport(), std::filesystem::path("/data"));
    EXPECT_EQ(fromVariables.caches(), std::filesystem::path("/cache"));
    EXPECT_EQ(fromVariables.config(), std::filesystem::path("/config"));
    EXPECT_EQ(fromVariables.temporary(), "/scratch");
    EXPECT_EQ(fromVariables.groupContainer("Q7M2KX9WRD.com.brenhold.norv"),
              std::filesystem::path("/data/norv/group-containers/Q7M2KX9WRD.com.brenhold.norv"));

    // Empty or relative values are ignored.
    XdgEnvironment fallback;
    fallback.home = "/home/u";
    fallback.dataHome = "";
    // A relative path would depend on the working directory, so it is passed over and
    // /home/u/.cache is used.
    fallback.cacheHome = "relative/cache";
    const XdgFolders defaults(fallback);
    EXPECT_EQ(defaults.applicationSupport(), std::filesystem::path("/home/u/.local/share"));
    EXPECT_EQ(defaults.caches(), std::filesystem::path("/home/u/.cache"));
    EXPECT_EQ(defaults.config(), std::filesystem::path("/home/u/.config"));
    EXPECT_EQ(defaults.temporary(), "/tmp");
}

TEST(XdgFolders, ContainerProgramMeetsTheUpdaterAtItsContainerFolder) {
    XdgEnvironment environment;
    environment.home = "/home/u";
    environment.dataHome = "/data";
    // The identifier moves application support and caches into the container under home, even
    // though dataHome is set. Group containers still follow dataHome, so programs with and without
    // a container share them.
    const XdgFolders application(environment, "com.brenhold.norv");
    EXPECT_EQ(application.applicationSupport(),
              std::filesystem::path("/home/u/Library/Containers/com.brenhold.norv/Data/Library/Application Support"));
    EXPECT_EQ(application.caches(),
              std::filesystem::path("/home/u/Library/Containers/com.brenhold.norv/Data/Library/Caches"));
    EXPECT_EQ(application.groupContainer("G"), std::filesystem::path("/data/norv/group-containers/G"));
}

TEST(XdgFolders, WithoutHomeOnlyTheSetVariablesAndTheTemporaryFolderRemain) {
    XdgEnvironment environment;
    environment.cacheHome = "/cache";
    const XdgFolders folders(environment, std::nullopt);
    EXPECT_FALSE(folders.applicationSupport());
    // Caches survive without a home because their own variable is set; application support has
    // neither source and stays empty.
    EXPECT_EQ(folders.caches(), std::filesystem::path("/cache"));
    EXPECT_FALSE(folders.groupContainer("G"));
    EXPECT_EQ(folders.temporary(), "/tmp");
    // The container path is built under home, so the identifier cannot help here.
    EXPECT_FALSE(XdgFolders(environment, "com.brenhold.norv").applicationSupport());
}

TEST(XdgFolders, GroupIdentifiersThatLeaveTheFolderGiveNone) {
    XdgEnvironment environment;
    environment.home = "/home/u";
    const XdgFolders folders(environment);
    // An identifier must be one plain path component. These would name the containing folder
    // itself, its parent, a nested path or an absolute path. Home is set, so the refusal can only
    // come from the identifier.
    for (std::string identifier : {"", ".", "..", "../x", "a/b", "/abs"}) {
        EXPECT_FALSE(folders.groupContainer(identifier)) << identifier;
    }
}

}  // namespace
}  // namespace norv
