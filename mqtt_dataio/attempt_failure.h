// mqtt_dataio::AttemptFailure: why the connection attempt under way failed,
// in the library's or OpenSSL's words. Pure: no I/O, no lock. The client
// keeps one that only its network thread uses: the attempts, the passes of
// the library's loop, the callbacks and the library's log lines all run
// there.
//
// An attempt begins (begin) and its failures count until an accepted CONNACK
// (end). Meanwhile the first of these is kept:
// - an error line of the library's log (MOSQ_LOG_ERR), without its prefix:
//   "Error: " of the library's own checks ("host name verification
//   failed."), "OpenSSL Error[N]: " and the code, library and function of an
//   OpenSSL error (ERR_error_string's "error:0A000086:SSL routines::" before
//   "certificate verify failed"), followed for a certificate that did not
//   verify by OpenSSL's text of the verification's result ("certificate
//   verify failed: self-signed certificate in certificate chain");
// - a refused CONNACK's text.
// reason() gives it, or, when nothing was kept, the text of the library's
// result that ended the attempt (strerror's for a refused TCP connection).
#pragma once

#include <string>

namespace mqtt_dataio {

class AttemptFailure {
  public:
    // An attempt is made: nothing kept yet.
    void begin();
    // The broker accepted the connection: nothing more is kept until the next
    // attempt.
    void end();
    // A line of the library's log at MOSQ_LOG_ERR. `verify_error` is OpenSSL's
    // text of the certificate verification's result when it failed, else
    // empty.
    void library_error(const std::string& line, const std::string& verify_error);
    // The broker refused the connection in its CONNACK.
    void refused(const std::string& connack_text);
    // The attempt's failure, or `result_text` when nothing was kept.
    std::string reason(const std::string& result_text) const;

  private:
    void keep(std::string words);

    bool under_way_ = false;
    std::string kept_;
};

}  // namespace mqtt_dataio
