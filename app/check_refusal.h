// The words of --check-config for a configuration that a start refuses: what
// it writes after "catch exception: " where a start writes the exception's
// text alone, so that the line says which key or gate entry to mend.
// Pure: any thread.
#pragma once

#include <exception>
#include <string>

#include "app/config_load.h"

namespace app {

// For `e`, thrown by load_config at `stop`:
// - "barrier_num_map entry N must be an object with a number id" when the
//   reading of entry N (from 1) threw and it is no object, "barrier_num_map
//   entry N has no id" when it is an object without an "id" member, and
//   "barrier_num_map entry N: " and the text otherwise;
// - for another type error of the document, at the first mistyped key
//   (app/known_keys.h): "KEY is missing (a TYPE is required)" when that key
//   is required and not a member (TYPE its type_name), else "KEY: " and the
//   text;
// - the text alone for anything else (a parse error, a value out of its
//   range, a type error of a document that is neither object nor null).
std::string check_refusal(const LoadingStop& stop, const std::exception& e);

}  // namespace app
