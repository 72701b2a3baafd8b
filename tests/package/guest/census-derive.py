"""Which files a traced session really wrote in place, from strace's logs.

    census-derive.py BEFORE TRACE...

BEFORE lists the paths below the watched trees before the session; each TRACE
is `strace -f -y` output of one step (or of PID 1, for the services it starts).
A file is rewritten in place when data went into it, or it was truncated,
through a descriptor opened on its own name, and the name was not renamed away
or removed afterwards: a temporary file renamed over the real one, a scratch
file removed and a lock file never written are not. Prints one table row per
file, tab-separated: OPERATION PATH COMM EXPECTED WHY, the first writer's;
before them the five longest lifetimes of files written and then renamed away
or removed.
"""
import os
import re
import sys

WATCHED = ("/etc/", "/var/lib/")
IGNORED_FILES = {"passwd-", "group-", "shadow-", "gshadow-", "subuid-", "subgid-"}
LINE = re.compile(r"^(\w+)\((.*)\) += (-?\d+|\?)")
DECORATED = re.compile(r"^-?\d+<(.*)>$")
OPEN_FLAGS = re.compile(r"O_[A-Z]+(?:\|O_[A-Z0-9_]+)*")


def watched(path):
    return path.startswith(WATCHED)


def looks_temporary(path):
    # The daemon's own test of a temporary-looking name: the file's own name only.
    name = os.path.basename(path)
    dot = name.rfind(".")
    if dot < 0:
        return False
    extension = name[dot + 1:]
    return (extension in ("tmp", "temp") or ".tmp" in name or "_tmp" in name or
            (len(extension) > 4 and any(c.isupper() for c in extension)))


def split_arguments(text):
    """Top-level arguments, keeping quoted strings and brackets whole."""
    parts, depth, quoted, current = [], 0, False, ""
    i = 0
    while i < len(text):
        c = text[i]
        if quoted:
            current += c
            if c == "\\":
                current += text[i + 1]
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
            current += c
        elif c in "[{(":
            depth += 1
            current += c
        elif c in "]})":
            depth -= 1
            current += c
        elif c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    if current.strip():
        parts.append(current.strip())
    return parts


def unquote(argument):
    argument = argument.split(">")[0] if argument.startswith("<") else argument
    if argument.startswith('"'):
        return argument[1:argument.rfind('"')]
    return None


def decorated_path(argument):
    match = DECORATED.match(argument)
    return match.group(1) if match else None


def joined(directory_argument, name):
    if name is None:
        return None
    if name.startswith("/"):
        return os.path.normpath(name)
    directory = decorated_path(directory_argument) if directory_argument else None
    return os.path.normpath(os.path.join(directory, name)) if directory else None


def calls(trace_path, first_comm):
    """The finished calls of a trace (`strace -f -ttt`), with resumed halves
    joined: (time, pid, first_comm, call, arguments, result)."""
    unfinished = {}
    with open(trace_path, errors="replace") as trace:
        for raw in trace:
            match = re.match(r"^(\d+) +([0-9.]+) (.*)$", raw.rstrip("\n"))
            if not match:
                continue
            pid, time, rest = match.groups()
            if rest.endswith("<unfinished ...>"):
                unfinished[pid] = (time, rest[: -len("<unfinished ...>")])
                continue
            resumed = re.match(r"^<\.\.\. \w+ resumed>(.*)$", rest)
            if resumed:
                time, start = unfinished.pop(pid, (time, ""))
                rest = start + resumed.group(1)
            line = LINE.match(rest)
            if line:
                yield (float(time), pid, first_comm, line.group(1),
                       split_arguments(line.group(2)), line.group(3))


def main():
    with open(sys.argv[1]) as before_list:
        existed = {line.strip() for line in before_list}
    files = {}  # path -> state, in order of the first write
    order = []
    removed_or_renamed_away = {}  # path -> when
    longest_lived = {}  # path -> seconds from its write to its rename or removal

    def gone(path):
        removed_or_renamed_away[path] = now
        if path in files:
            lived = now - files[path]["since"]
            longest_lived[path] = max(lived, longest_lived.get(path, 0))

    def note(path, comm, how, created_now):
        if path is None or not watched(path):
            return
        state = files.get(path)
        if state is None:
            state = files[path] = {"comm": comm, "how": set(), "created": created_now,
                                   "since": now}
            order.append(path)
        elif removed_or_renamed_away.pop(path, None) is not None:
            state["since"] = now  # made again under the same name
        state["how"].add(how)

    # Every trace's calls in the order they were made: the session's steps
    # and the services PID 1 started meanwhile.
    every_call = []
    for trace_path in sys.argv[2:]:
        first_comm = "systemd" if os.path.basename(trace_path) == "pid1" else "sh"
        every_call.extend(calls(trace_path, first_comm))
    every_call.sort(key=lambda call: call[0])
    comm = {}
    for now, pid, first_comm, name, args, result in every_call:
        who = comm.get(pid, first_comm)
        if name == "execve" and result == "0":
            comm[pid] = os.path.basename(unquote(args[0]) or "")[:15]
        elif name in ("clone", "clone3", "fork", "vfork") and result.isdigit():
            comm[result] = who
        elif name in ("open", "openat", "openat2", "creat") and result != "?" and int(result) >= 0:
            flags = OPEN_FLAGS.search(" ".join(args))
            flags = flags.group(0) if flags else ""
            if name == "creat":
                flags = "O_WRONLY|O_CREAT|O_TRUNC"
            path = joined(args[0], unquote(args[1])) if name in ("openat", "openat2") else joined(None, unquote(args[0]))
            if path is None or not watched(path):
                continue
            if ("O_WRONLY" in flags or "O_RDWR" in flags) and "O_TRUNC" in flags:
                note(path, who, "truncated by open", path not in existed and path not in files)
        elif name in ("write", "pwrite64", "writev", "pwritev", "pwritev2") and result.isdigit() and int(result) > 0:
            path = decorated_path(args[0])
            if path and watched(path):
                note(path, who, "written", path not in existed and path not in files)
        elif name in ("sendfile", "sendfile64", "copy_file_range") and result.isdigit() and int(result) > 0:
            path = decorated_path(args[0] if name.startswith("sendfile") else args[2])
            note(path, who, "written", path not in existed and path not in files)
        elif name == "ftruncate" and result == "0":
            note(decorated_path(args[0]), who, "truncated", False)
        elif name == "truncate" and result == "0":
            note(joined(None, unquote(args[0])), who, "truncated", False)
        elif name in ("rename", "renameat", "renameat2") and result == "0":
            source = joined(None, unquote(args[0])) if name == "rename" else joined(args[0], unquote(args[1]))
            if source:
                gone(source)
        elif name in ("unlink", "unlinkat") and result == "0":
            path = joined(None, unquote(args[0])) if name == "unlink" else joined(args[0], unquote(args[1]))
            if path:
                gone(path)

    # How long the files written and then renamed away or removed lived: what
    # a delay must cover.
    lifetimes = sorted(((lived, path) for path, lived in longest_lived.items()), reverse=True)
    for lifetime, path in lifetimes[:5]:
        print("lifetime %.2f s\t%s\t%s" % (lifetime, path, files[path]["comm"]))
    for path in order:
        state = files[path]
        if path in removed_or_renamed_away:
            continue
        if not os.path.exists(path):
            continue
        if state["how"] == {"truncated by open"} and os.path.getsize(path) == 0:
            continue
        operation = "created" if state["created"] else "modified"
        name = os.path.basename(path)
        if name in IGNORED_FILES:
            expected = "not reported"
            why = "a backup copy, left out by -f " + name
        elif looks_temporary(path):
            expected = "not reported"
            why = "a temporary-looking name"
        else:
            expected = "reported"
            why = " and ".join(sorted(state["how"])) + " in place"
        print("\t".join((operation, path, state["comm"], expected, why)))


main()
