// The one source of the targets that compile a shared precompiled header
// (cmake/Tarvix.cmake); the header is all they build.
