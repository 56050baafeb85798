// The plug-in's version, readable from the file without loading it: `readelf -p
// .pa4line.version libpa4line.so` (or `strings`) shows "pa4line 1.1.0". The array has internal
// linkage, so it adds nothing to the exports; `used` keeps it although nothing reads it.

[[gnu::used, gnu::section(".pa4line.version")]] static const char kVersionNote[] =
    "pa4line " PA4LINE_VERSION;
