// Files through the Windows layer: UTF-8 paths with Chinese characters reach the system
// intact, a durable replace swaps a whole file or leaves it alone, and appends add to the end.

#include "wine_check.h"

#include <algorithm>

#include "common/file_io.h"

namespace tidewell {

namespace {}  // namespace

WINE_CASE(file_io, durable_replace_swaps_an_existing_file_in_a_chinese_folder) {
  const std::string dir = FreshUtf8Folder("潮汐-文件");
  const std::string target = dir + "/配置.yaml";
  const std::string tmp = target + ".tmp";
  WriteFileBytes(Widen(target), "old contents that are longer than the new ones\n");

  const std::string data = "store_id: 门店-7\r\nline two\n";
  auto replaced = ReplaceFileDurably(target, tmp, data, 0600, "写入配置失败: ");
  REQUIRE(replaced.has_value());
  auto read = ReadWholeFile(target);
  REQUIRE(read.has_value());
  CHECK_EQ(*read, data);  // byte for byte: no CR added, nothing of the old file left
  CHECK(!FileExists(tmp));
}

WINE_CASE(file_io, failed_replace_keeps_the_target_and_removes_the_temporary_file) {
  const std::string dir = FreshUtf8Folder("潮汐-替换失败");
  // A folder in the target's place: the rename over it fails.
  const std::string target = dir + "/目录";
  CreateDirectoryW(Widen(target).c_str(), nullptr);
  WriteFileBytes(Widen(target + "/x"), "kept");
  const std::string tmp = dir + "/配置.yaml.tmp";

  auto replaced = ReplaceFileDurably(target, tmp, "new", 0600, "写入配置失败: ");
  REQUIRE(!replaced.has_value());
  const std::string message = replaced.error().Message();
  CHECK_EQ(message.substr(0, std::string("写入配置失败: rename ").size()), std::string("写入配置失败: rename "));
  CHECK(message.find(tmp + " " + target + ": ") != std::string::npos);
  CHECK(!FileExists(tmp));
  CHECK_EQ(ReadWholeFile(target + "/x").value_or(""), std::string("kept"));

  // A temporary file in a missing folder cannot even be opened.
  auto unopened = ReplaceFileDurably(dir + "/无此目录/a", dir + "/无此目录/a.tmp", "x", 0600, "写入配置失败: ");
  REQUIRE(!unopened.has_value());
  CHECK_EQ(unopened.error().Message().substr(0, 5), std::string("open "));
}

WINE_CASE(file_io, missing_file_reads_as_not_existing) {
  const std::string dir = FreshUtf8Folder("潮汐-缺失");
  for (const std::string& path : {dir + "/配置.yaml", dir + "/无此目录/配置.yaml"}) {
    auto read = ReadWholeFile(path);
    REQUIRE(!read.has_value());
    CHECK(IsNotExist(read.error()));
    CHECK_EQ(read.error().Message().substr(0, 5 + path.size() + 2), "open " + path + ": ");
    CHECK(!FileExists(path));
  }
  // Another layer's text in front makes it a different failure.
  auto read = ReadWholeFile(dir + "/配置.yaml");
  CHECK(!IsNotExist(WrapError("读取失败: ", read.error())));
}

WINE_CASE(file_io, append_file_adds_to_the_end_across_openings) {
  const std::string dir = FreshUtf8Folder("潮汐-日志");
  const std::string log = dir + "/app.log";
  WriteFileBytes(Widen(log), "earlier line\n");
  {
    auto first = AppendFile::Open(log);
    REQUIRE(first.has_value());
    // A second writer on the same file at the same time, as a second program would be.
    auto second = AppendFile::Open(log);
    REQUIRE(second.has_value());
    first->Append("一\n");
    second->Append("二\n");
    first->Append("三\n");
    // A moved-from file closes nothing twice.
    AppendFile moved(std::move(*first));
    moved.Append("四\n");
  }
  CHECK_EQ(ReadWholeFile(log).value_or(""), std::string("earlier line\n一\n二\n三\n四\n"));

  RemoveFile(log);
  CHECK(!FileExists(log));
  auto created = AppendFile::Open(log);
  REQUIRE(created.has_value());
  created->Append("new\n");
  CHECK_EQ(ReadWholeFile(log).value_or(""), std::string("new\n"));

  auto refused = AppendFile::Open(dir + "/无此目录/app.log");
  CHECK(!refused.has_value());
}

WINE_CASE(file_io, executable_path_uses_forward_slashes) {
  auto path = ExecutablePath();
  REQUIRE(path.has_value());
  std::string expected = Narrow(ThisExecutable());
  std::replace(expected.begin(), expected.end(), '\\', '/');
  CHECK_EQ(*path, expected);
  CHECK(path->ends_with("/wine_tests.exe"));
  CHECK_EQ(DirectoryOf(*path) + "/wine_tests.exe", *path);
}

}  // namespace tidewell
