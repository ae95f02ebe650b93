#pragma once
// The route table of the process, put together from what the display and the setup offer.

#include "shell/app_context.h"

namespace tidewell {

// Registers every route on ctx.routes, with the setup save reported back to the context.
void RegisterRoutes(AppContext& ctx);

}  // namespace tidewell
