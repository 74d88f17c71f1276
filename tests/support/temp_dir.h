// A private temporary directory for one test, removed with everything in it
// when the object goes away.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Writes `content` to file(name) and returns that path.
    std::string write(const std::string& name, const std::string& content) const;
    // The whole content of file(name); empty when it cannot be read.
    std::string read(const std::string& name) const;

  private:
    std::string path_;
};

}  // namespace testsupport
