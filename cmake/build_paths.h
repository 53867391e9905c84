// Where this build put its programs and files. Each target that needs them gets a small source
// generated with the table (orv_build_paths in build_paths.cmake), so no checkout path reaches a
// compiler command line and a clone elsewhere reuses the compiler cache.
#pragma once

extern "C" const char* orv_build_path(const char* name);
