#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace vistrel {

// Files that appear whole or not at all. Each is written under a temporary name in its own
// folder, checked at every step (every byte written, closed without error) and renamed onto its
// name, so a full disk, a failed write or an interrupt never leaves a cut or empty file under the
// final name. Plain functions of paths and bytes, callable from any tool that writes results.

// What became of one write.
struct FileWrite {
  int error = 0;       // errno of the step that failed; 0 when the file was written
  std::string reason;  // the system's text for error ("No space left on device"); empty on success

  bool Written() const { return error == 0; }
};

// The temporary name a write to path goes through: ".<name>.<pid>.tmp" in path's folder.
std::string TemporaryNameFor(const std::string& path);

// Writes size bytes at data to path: creates the temporary file (TemporaryNameFor), writes every
// byte, closes it and renames it onto path, replacing an older file of that name. Not synced to
// the disk: a crash of the machine may lose a file, but no program ever sees a cut one. SIGINT and
// SIGTERM are held back in the calling thread while it runs and arrive when it returns, so an
// interrupt never leaves the temporary file behind (in a process of several threads, those
// signals must not end it from another thread: catch them, or keep to one thread). On failure the
// temporary file is removed and path is left as it was.
FileWrite WriteWholeFile(const std::string& path, const void* data, size_t size);
FileWrite WriteWholeFile(const std::string& path, const std::string& text);

// Encodes image as PNG (params as for cv::imencode) in memory and writes it with WriteWholeFile.
// An image the encoder refuses gives EINVAL and a reason saying so.
FileWrite WriteWholePng(const std::string& path, const cv::Mat& image,
                        const std::vector<int>& params = {});

// Why no file can be created in folder (empty: the current folder), found by creating and
// removing a temporary file there (SIGINT and SIGTERM held back meanwhile): "Permission denied",
// "Read-only file system", ... Empty when files can be created.
std::string FolderWriteProblem(const std::string& folder);

// Whether a write failed because its file system is full (ENOSPC, EDQUOT), so that every further
// write there would fail too.
bool IsFileSystemFull(int error);

}  // namespace vistrel
