/*
 * Follows one temporary folder from bookmark to deletion, checking when Linux folder access can
 * resolve it and when it must refuse.
 */
#include "FolderAccess.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace veltrine;

TEST(FolderAccess, BookmarkIsThePathAndFailsOnceTheFolderIsGone)
{
    auto access = makeLinuxFolderAccess();
    const QString folder = test::makeTempDir("folder with space");
    const auto bookmark = access->makeBookmark(folder);
    ASSERT_TRUE(bookmark);
    const auto resolved = access->resolveBookmark(*bookmark);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, folder);
    EXPECT_FALSE(resolved->stale);
    EXPECT_TRUE(access->startAccessing(folder));

    // Asserted because the next two checks need the folder really gone: the bookmark made earlier
    // must stop resolving, and a new one must be refused.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_FALSE(access->resolveBookmark(*bookmark));
    EXPECT_FALSE(access->makeBookmark(folder));
    EXPECT_FALSE(access->resolveBookmark(QByteArray()));
}
