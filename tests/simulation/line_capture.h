// simulation::LineCapture: takes std::cout and std::cerr over for its life,
// so that every line the controller writes (tools::LogLine writes each whole)
// goes to `take`, without its newline, instead of to the terminal; gives the
// streams back at its end. Made and ended on the run's one thread.
#pragma once

#include <functional>
#include <streambuf>
#include <string>

namespace simulation {

class LineCapture {
  public:
    explicit LineCapture(std::function<void(const std::string&)> take);
    ~LineCapture();

    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;

  private:
    class Sink : public std::streambuf {
      public:
        explicit Sink(std::function<void(const std::string&)> take) : take_(std::move(take)) {}

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;

      private:
        void put(char c);

        std::function<void(const std::string&)> take_;
        std::string line_;
    };

    Sink sink_;
    std::streambuf* const out_;
    std::streambuf* const err_;
};

}  // namespace simulation
