// FolderTree against real folders with planted links, under both ways of resolving a path.
#include "platform/tree.hpp"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

template <class T>
Status status_of(const Result<T>& r) {
  if (r) return ok();
  return fail(r.error());
}

class FolderTreeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    use_name_by_name_resolution_for_tests(GetParam());
    fs::create_directories(root / "a/b");
    fs::create_directories(outside);
    testsupport::write_file(outside / "victim", "precious");
  }
  void TearDown() override { use_name_by_name_resolution_for_tests(false); }

  TempDir dir;
  fs::path root = dir / "root";
  fs::path outside = dir / "outside";
};

TEST_P(FolderTreeTest, WritesInsideAndRefusesEveryLinkOnTheWay) {
  auto tree = FolderTree::open(root.string());
  ASSERT_TRUE(tree) << tree.error().text();

  // Plain use: folders, a file, a rename, its entry, removal.
  ASSERT_TRUE(tree->make_dirs("a/b/c/d"));
  auto out = tree->open_output("a/b/c/d/f.part", OpenMode::Truncate);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_TRUE(out->write(std::string_view("hello")));
  ASSERT_TRUE(out->close());
  ASSERT_TRUE(tree->rename("a/b/c/d/f.part", "a/b/c/d/f"));
  EXPECT_EQ(testsupport::read_file(root / "a/b/c/d/f"), "hello");
  auto entry = tree->entry("a/b/c/d/f");
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->type, EntryInfo::Type::File);
  EXPECT_EQ((*entry)->identity.size, 5);
  auto nothing = tree->entry("a/none/f");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  // A folder on the way is a link (at the top and deeper down): every operation fails with a link
  // error and nothing reaches the outside.
  fs::create_directory_symlink(outside, root / "top");
  fs::create_directory_symlink(outside, root / "a/b/deep");
  struct Case {
    const char* name;
    std::function<Status()> op;
  };
  Case cases[] = {
      {"make_dirs top", [&] { return tree->make_dirs("top/new"); }},
      {"make_dirs deep", [&] { return tree->make_dirs("a/b/deep/new/er"); }},
      {"open_output", [&] { return status_of(tree->open_output("a/b/deep/victim", OpenMode::Truncate)); }},
      {"open_output new", [&] { return status_of(tree->open_output("top/new.part", OpenMode::Append)); }},
      {"open_input", [&] { return status_of(tree->open_input("top/victim")); }},
      {"rename out of", [&] { return tree->rename("top/victim", "a/stolen"); }},
      {"rename into", [&] { return tree->rename("a/b/c/d/f", "a/b/deep/victim"); }},
      {"remove", [&] { return tree->remove("a/b/deep/victim"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = c.op();
    ASSERT_FALSE(st);
    int err = find_errno(st.error());
    EXPECT_TRUE(err == ELOOP || err == EXDEV) << st.error().text();
  }
  EXPECT_EQ(testsupport::read_file(outside / "victim"), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);

  // A link as the last name: written never, removed itself, reported as a link.
  fs::create_symlink(outside / "victim", root / "a/last");
  EXPECT_FALSE(tree->open_output("a/last", OpenMode::Truncate));
  EXPECT_FALSE(tree->open_input("a/last"));
  EXPECT_FALSE(tree->make_executable("a/last"));
  auto link = tree->entry("a/last");
  ASSERT_TRUE(link && *link);
  EXPECT_EQ((*link)->type, EntryInfo::Type::Link);
  ASSERT_TRUE(tree->remove("a/last"));
  EXPECT_FALSE(fs::is_symlink(root / "a/last"));
  EXPECT_EQ(testsupport::read_file(outside / "victim"), "precious");
}

INSTANTIATE_TEST_SUITE_P(Resolution, FolderTreeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NameByName" : "Openat2"; });

}  // namespace
}  // namespace launcher::platform
