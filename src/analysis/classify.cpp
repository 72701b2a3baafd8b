#include "analysis/classify.h"

#include <string_view>

#include "analysis/delayed_judgements.h"
#include "analysis/write_analysis.h"
#include "common/log.h"

namespace {

bool has_capital(std::string_view text)
{
    for (char c : text)
        if (c >= 'A' && c <= 'Z')
            return true;
    return false;
}

bool ignored_process(const write_filter& filter, std::string_view comm)
{
    for (int i = 0; i < filter.ignore_comm_count; ++i)
        if (comm == filter.ignore_comms[i])
            return true;
    return false;
}

bool ignored_file(const write_filter& filter, std::string_view path)
{
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (int i = 0; i < filter.ignore_file_count; ++i) {
        std::string_view entry = filter.ignore_files[i];
        if (!entry.empty() && last == entry)
            return true;
    }
    return false;
}

}  // namespace

bool looks_temporary(const char* path_text)
{
    std::string_view path = path_text;
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    // The extension may span a '/': it is whatever follows the path's last dot.
    std::string_view extension = path.substr(dot + 1);
    return extension == "tmp" || extension == "temp" ||
           path.find(".tmp") != std::string_view::npos ||
           path.find("_tmp") != std::string_view::npos ||
           (extension.size() > 4 && has_capital(extension));
}

void classify_write(write_analysis& analysis, const writer& who, const char* path,
                    const write_event& write)
{
    const write_filter& filter = *analysis.filter;
    if (looks_temporary(path) || ignored_process(filter, writer_name(who)) || ignored_file(filter, path)) {
        if (log_debug_enabled())
            log_debug({"ignoring temp file ", log_name(path), "\n"});
        return;
    }
    judge_write(analysis.judgements, who, path, write);
}
