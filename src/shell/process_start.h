#pragma once
// What the operating system needs settled in the process before anything else runs.

void PrepareProcess();
