// What `vmlab --version` says: the version and the commit the build comes from (a source
// generated at build time gives it).
#pragma once

namespace vmlab::cli {

const char* version_line();

}  // namespace vmlab::cli
