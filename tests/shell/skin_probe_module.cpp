// Stand-ins for the skin module in tests. SkinH_AttachEx records its arguments in
// "attached.txt" beside the style file; SkinProbeMark tells which build this is. The hostile
// build writes "hostile-ran.txt" into the current directory as soon as it is loaded: a test
// that finds that file has run code it should never have loaded.

#include <cstdio>
#include <string>

#ifdef PROBE_HOSTILE
__attribute__((constructor)) static void MarkHostileLoad() {
    if (FILE* file = std::fopen("hostile-ran.txt", "w")) {
        std::fclose(file);
    }
}
#endif

extern "C" __attribute__((visibility("default"))) int SkinProbeMark() {
    return PROBE_MARK;
}

#ifndef PROBE_WITHOUT_ATTACH
extern "C" __attribute__((visibility("default"))) int SkinH_AttachEx(const char* styleFilePath,
                                                                     const char* password) {
    const std::string path(styleFilePath);
    const std::string record = path.substr(0, path.rfind('/') + 1) + "attached.txt";
    if (FILE* file = std::fopen(record.c_str(), "w")) {
        std::fprintf(file, "%d\n%s\n%s\n", PROBE_MARK, styleFilePath, password);
        std::fclose(file);
    }
    return 1;
}
#endif
