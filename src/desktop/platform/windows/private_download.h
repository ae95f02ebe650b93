#pragma once
// A downloaded program kept where nothing else can change it between its check and its start.
// It is written into a folder of a random name that no other user may open, and the file is
// held open from its first byte to the end of the object by a handle that never shares writing
// or deleting; the folder is held the same way. Neither can be renamed, replaced or written by
// anyone else meanwhile, so the file's path names this very file for as long as the object
// lives, and what is read through `File()` is what Windows starts from `Path()`.

#include <windows.h>

#include <span>
#include <string>

#include "common/error.h"
#include "common/platform/windows/win_handle.h"

namespace tidewell {

// The folders are named this and 16 random hex digits.
inline constexpr const wchar_t* kDownloadFolderPrefix = L"tidewell-download-";

class PrivateDownload {
 public:
  // A new folder in `parent` (empty: the user's temporary directory) and the file `file_name`
  // in it, open for writing. Nothing is left behind when this fails.
  static Result<PrivateDownload> Create(const std::wstring& parent, const wchar_t* file_name);

  PrivateDownload(PrivateDownload&& other) noexcept;
  PrivateDownload& operator=(PrivateDownload&&) = delete;
  // Closes the file and removes it and its folder. A file still in use (an installer that was
  // killed and has not yet gone) stays, with its folder.
  ~PrivateDownload();

  Result<> Append(std::span<const char> bytes);
  // The end of the writing: from here the file is held for reading only and shared for reading
  // only, so that Windows can start it while nobody can write, rename or delete it.
  Result<> FinishWriting();

  // The file, to be read through while it is held.
  HANDLE File() const { return file_.get(); }
  const std::wstring& Path() const { return path_; }
  const std::wstring& Folder() const { return folder_; }

 private:
  PrivateDownload() = default;

  std::wstring folder_;
  std::wstring path_;
  UniqueHandle folder_handle_;
  UniqueHandle file_;
};

}  // namespace tidewell
