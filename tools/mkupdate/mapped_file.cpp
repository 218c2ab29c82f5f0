// Read-only file mappings on POSIX and Windows.
#include "mapped_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>

#ifdef _WIN32

// Each handle is stored as soon as it is acquired, so the destructor releases it after any failed
// return.
bool MappedFile::Open(const fs::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  file_ = file;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return false;
  size_ = static_cast<uint64_t>(size.QuadPart);
  // An empty file cannot be mapped. It opens with size 0 and no data pointer.
  if (size_ == 0) return true;
  // A file larger than the address space can express, as on a 32-bit build, cannot be mapped
  // whole.
  if (size_ > SIZE_MAX) return false;
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) return false;
  mapping_ = mapping;
  data_ = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  return data_ != nullptr;
}

MappedFile::~MappedFile() {
  if (data_) UnmapViewOfFile(data_);
  if (mapping_) CloseHandle(static_cast<HANDLE>(mapping_));
  if (file_) CloseHandle(static_cast<HANDLE>(file_));
}

#else

bool MappedFile::Open(const fs::path& path) {
  // fd_ is kept even when negative; the destructor closes it only when it is 0 or more.
  fd_ = open(path.c_str(), O_RDONLY);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  size_ = static_cast<uint64_t>(st.st_size);
  if (size_ == 0) return true;
  if (size_ > SIZE_MAX) return false;
  void* mapped = mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
  if (mapped == MAP_FAILED) return false;
  data_ = static_cast<const unsigned char*>(mapped);
  return true;
}

MappedFile::~MappedFile() {
  // munmap needs the mapped length, which is the size_ recorded before mmap.
  if (data_) munmap(const_cast<unsigned char*>(data_), static_cast<size_t>(size_));
  if (fd_ >= 0) close(fd_);
}

#endif
