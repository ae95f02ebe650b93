// Errors keep the kind they were given where they happened, however often they are wrapped.

#include <gtest/gtest.h>

#include "common/error.h"

namespace tidewell {

TEST(ErrorKind, SystemFailuresGetTheirKindAndWrappingKeepsIt) {
  const struct {
    int errnum;
    ErrorKind kind;
  } cases[] = {
      {ENOENT, ErrorKind::kNotFound}, {EACCES, ErrorKind::kRefused},     {EROFS, ErrorKind::kRefused},
      {ENOSPC, ErrorKind::kTooLarge}, {ETIMEDOUT, ErrorKind::kTimedOut}, {EIO, ErrorKind::kFailed},
  };
  for (const auto& c : cases) {
    const Error os = OsError(c.errnum, "open", "/x/config.yaml");
    EXPECT_EQ(os.kind, c.kind) << c.errnum;
    const Error wrapped = WrapError("加载配置失败: ", WrapError("读取失败: ", os));
    EXPECT_EQ(wrapped.kind, c.kind) << c.errnum;
    EXPECT_EQ(wrapped.Message(), "加载配置失败: 读取失败: " + os.Message());
    // Only the system's own "does not exist" is one; a wrapped error carries another text.
    EXPECT_EQ(IsNotExist(os), c.errnum == ENOENT);
    EXPECT_FALSE(IsNotExist(wrapped));
  }
  EXPECT_EQ(WrapError("登录失败: ", "密码错误", ErrorKind::kRefused).kind, ErrorKind::kRefused);
  EXPECT_EQ(MakeError("随机数生成失败").kind, ErrorKind::kFailed);
}

}  // namespace tidewell
