#include "audit/abi/abi.h"

#include <sys/personality.h>
#include <sys/utsname.h>

#include <cstring>
#include <initializer_list>
#include <string_view>

#include "audit/record_fields.h"

namespace {

// The machine as the kernel names itself, not as a 32-bit personality
// (linux32) would show it.
bool kernel_machine(utsname& names)
{
    int persona = personality(0xffffffff);
    bool narrowed = persona != -1 && (persona & PER_MASK) == PER_LINUX32;
    if (narrowed)
        personality(static_cast<unsigned long>((persona & ~PER_MASK) | PER_LINUX));
    int result = uname(&names);
    if (narrowed)
        personality(static_cast<unsigned long>(persona));
    return result == 0;
}

// The pair of ABIs a 64-bit kernel of this machine runs, the 64-bit one
// first; null when the machine has no second ABI this build knows.
bool kernel_pair(const char* machine, const syscall_abi*& wide, const syscall_abi*& narrow)
{
    if (std::strcmp(machine, "x86_64") == 0 && abi_x86_64 != nullptr && abi_i386 != nullptr) {
        wide = abi_x86_64;
        narrow = abi_i386;
        return true;
    }
    if (std::strcmp(machine, "aarch64") == 0) {
        wide = &abi_aarch64;
        narrow = &abi_arm;
        return true;
    }
    return false;
}

bool is(int number, long wanted)
{
    return number >= 0 && number == wanted;
}

}  // namespace

bool abi_supported(const syscall_abi& abi)
{
    return abi.arch != 0 && abi.numbers.openat >= 0;
}

int kernel_abis(const syscall_abi* (&abis)[2], const syscall_abi& native)
{
    if (!abi_supported(native))
        return 0;
    abis[0] = &native;
    utsname names;
    const syscall_abi* wide = nullptr;
    const syscall_abi* narrow = nullptr;
    if (!kernel_machine(names) || !kernel_pair(names.machine, wide, narrow))
        return 1;
    if (wide->arch == native.arch)
        abis[1] = narrow;
    else if (narrow->arch == native.arch)
        abis[1] = wide;
    else
        return 1;  // a daemon of neither ABI: it cannot tell what its kernel runs
    return 2;
}

const syscall_abi& abi_of_arch(std::uint32_t arch)
{
    for (const syscall_abi* abi : {&abi_native, abi_x86_64, abi_i386, &abi_aarch64, &abi_arm})
        if (abi != nullptr && arch != 0 && abi->arch == arch)
            return *abi;
    return abi_native;
}

watched_call watched_call_of(const syscall_abi& abi, long number)
{
    const watched_numbers& n = abi.numbers;
    if (is(n.openat, number))
        return watched_call::openat;
    if (is(n.open, number))
        return watched_call::open;
    if (is(n.creat, number))
        return watched_call::creat;
    if (is(n.truncate, number) || is(n.truncate64, number))
        return watched_call::truncate;
    if (is(n.ftruncate, number) || is(n.ftruncate64, number))
        return watched_call::ftruncate;
    if (is(n.openat2, number))
        return watched_call::openat2;
    return watched_call::none;
}

bool kernel_has_openat2()
{
    // By the release rather than by a probing call, which a system-call
    // filter might answer by killing the daemon.
    utsname names;
    if (uname(&names) != 0)
        return false;
    // "MAJOR.MINOR", then anything ("5.10.0-32-armmp").
    std::string_view release = names.release;
    std::size_t dot = release.find('.');
    if (dot == std::string_view::npos)
        return false;
    std::string_view after = release.substr(dot + 1);
    unsigned major = 0;
    unsigned minor = 0;
    if (!parse_number(release.substr(0, dot), 10, major) ||
        !parse_number(after.substr(0, after.find_first_not_of("0123456789")), 10, minor))
        return false;
    return major > 5 || (major == 5 && minor >= 6);
}
