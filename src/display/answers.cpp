#include "display/answers.h"

#include "common/json_writer.h"

std::string DisplayAnswer(bool success, const std::string& message, std::optional<bool> hasProfile,
                          std::optional<UserCount> userCount) {
  JsonWriter w;
  w.beginObject();
  if (hasProfile) w.key("hasProfile").boolean(*hasProfile);
  w.key("message").string(message);
  w.key("success").boolean(success);
  if (userCount) {
    w.key("userCount").beginObject();
    w.key("current").integer(userCount->current);
    w.key("show").boolean(userCount->show);
    w.key("total").integer(userCount->total);
    w.endObject();
  }
  w.endObject();
  return w.take() + "\n";
}
