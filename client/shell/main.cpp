/*
 * Parses the command line and runs the client, exiting with 2 on bad arguments.
 */
#include <iostream>

#include "client/shell/app.h"

int main(int argc, char** argv) {
  tw::client::AppOptions options;
  std::string error;
  if (!tw::client::ParseAppOptions(argc, argv, &options, &error)) {
    std::cerr << error << "\n";
    return 2;
  }
  return tw::client::RunClient(options);
}
