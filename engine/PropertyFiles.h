#pragma once

#include <filesystem>

class CServiceProperties;

// The Manager keeps its service properties in three key=value files, "Service", "Monitoring"
// and "Log", in its configuration folder. The monitor itself never reads or writes them; these
// functions are the module's file interface to them. They run on whichever thread calls them and
// keep no state between calls; nothing coordinates them with the Manager writing the same files.

// Reads the three files. A missing folder is created with the three files holding the defaults;
// a file that is missing or holds a value that is not accepted is written back with the values
// that were accepted and defaults for the rest. Never fails and reports nothing.
CServiceProperties LoadProperties();

// Writes the three files in turn: 0 on success, otherwise the error number (errno) of the first
// failure, and the files after it are not written. A file the caller may not write is refused
// with that error (EACCES) and left alone. Otherwise each file is written beside the old one and
// renamed over it with the old one's owner and mode, so a failure leaves the old file whole; it
// is rewritten in place instead, as a plain truncating write, where the folder takes no new file,
// the caller cannot give the new one the old one's owner, or the file has other hard links or is
// no regular file. A file that is a symbolic link is written at the file the link leads to, and
// the link stays. A log path that could not be read back as written (one holding a line feed, or
// ending in a carriage return) is refused with EINVAL before anything is written.
int SaveProperties(const CServiceProperties& properties);

// The folder of the three files: the Manager's "/etc/Talvex-Morrind/Vantrel-II/Менеджер защиты",
// or the folder set by SetPropertiesRootForTests. Every path of the files is built from it.
std::filesystem::path PropertiesRoot();
// Tests only: reads and writes go to another folder; an empty path gives back the Manager's.
void SetPropertiesRootForTests(const std::filesystem::path& root);
