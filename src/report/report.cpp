/*
 * Sums up journal entries in a table held in memory. take_entry() filters an entry, then finds or
 * adds its device, its executable's row and its file's row in turn, each through a chained hash
 * index, and raises their counts. Devices, rows and files hang on arrays of pointers, so the
 * indexes and keys can refer to them by address while the arrays grow. The names kept share one
 * byte budget, and an item that cannot be added is freed whole. finish_report() sorts the arrays
 * after the last entry; free_report() takes everything down.
 */
#include "report/report.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/complaint_fields.h"
#include "report/report_table.h"

namespace {

// A copy of a name, within the table's budget for names; false, with nothing
// kept, beyond it or without memory.
bool copy_text(report_table& table, std::string_view text, raw_text& into)
{
    // name_bytes grows only by sizes that passed this test, so the subtraction cannot wrap: with
    // 100 bytes allowed and 90 used, a name of 10 is kept and one of 11 refused.
    if (text.size() > table.settings.limits.name_bytes - table.name_bytes)
        return false;
    // The extra byte keeps malloc() from being asked for zero bytes, where it may return null and
    // an empty name would look like a lack of memory.
    into.data = static_cast<char*>(std::malloc(text.size() + 1));
    if (into.data == nullptr)
        return false;
    if (!text.empty())
        std::memcpy(into.data, text.data(), text.size());
    into.size = text.size();
    table.name_bytes += text.size();
    return true;
}

// Gives the name's bytes back to the budget. The failure paths also call it for names never
// copied, which relies on those having size 0 and null data.
void free_text(report_table& table, raw_text& text)
{
    table.name_bytes -= text.size;
    std::free(text.data);
    text = {};
}

// The number of buckets is a power of two, so the mask picks one: hash 200 among 64 buckets goes
// to 200 & 63 = 8. Different keys may share a hash, so matches() has the last word.
template <typename T, typename Matches>
T* index_find(const chained_index<T>& index, std::uint64_t hash, Matches matches)
{
    if (index.size == 0)
        return nullptr;
    for (T* item = index.buckets[hash & (index.size - 1)]; item != nullptr; item = item->next_in_bucket)
        if (item->hash == hash && matches(*item))
            return item;
    return nullptr;
}

// False, with nothing changed, when memory for more buckets is short.
template <typename T>
bool index_add(chained_index<T>& index, T* item)
{
    // Grows once there is an item per bucket: the 65th item moves the first 64 into 128 buckets.
    // Items are relinked, not copied, so pointers to them stay good. An equal item is not looked
    // for: callers search first, and set the hash before adding.
    if (index.count >= index.size) {
        std::size_t size = index.size == 0 ? 64 : 2 * index.size;
        T** buckets = static_cast<T**>(std::calloc(size, sizeof(T*)));
        if (buckets == nullptr)
            return false;
        for (std::size_t i = 0; i < index.size; ++i)
            while (T* moved = index.buckets[i]) {
                index.buckets[i] = moved->next_in_bucket;
                moved->next_in_bucket = buckets[moved->hash & (size - 1)];
                buckets[moved->hash & (size - 1)] = moved;
            }
        std::free(index.buckets);
        index.buckets = buckets;
        index.size = size;
    }
    T*& bucket = index.buckets[item->hash & (index.size - 1)];
    item->next_in_bucket = bucket;
    bucket = item;
    ++index.count;
    return true;
}

// Grows an array of pointers by half again; false, unchanged, without memory.
template <typename T>
bool make_room(T**& items, int count, int& room)
{
    if (count < room)
        return true;
    // The room goes 16, 24, 36, 54. A failed realloc() leaves the old array in place, so items and
    // room still agree. The caller stores the new item and raises the count.
    int wanted = room < 16 ? 16 : room + room / 2;
    auto* grown = static_cast<T**>(std::realloc(items, static_cast<std::size_t>(wanted) * sizeof(T*)));
    if (grown == nullptr)
        return false;
    items = grown;
    room = wanted;
    return true;
}

// FNV-1a over the parts of a key; a part's size goes in too, so that no two
// different keys are one byte string.
struct key_hash {
    std::uint64_t value = 14695981039346656037ull;
    void add(std::string_view part)
    {
        for (char c : part) {
            value ^= static_cast<unsigned char>(c);
            value *= 1099511628211ull;
        }
        // With the size behind the bytes, "ab" then "c" feeds a, b, 2, c, 1, while "a" then "bc"
        // feeds a, 1, b, c, 2.
        add_number(part.size());
    }
    void add_number(std::uint64_t number)
    {
        // Eight bytes whatever the number, lowest first, so that each number takes the same width
        // in the key.
        for (int i = 0; i < 8; ++i, number >>= 8) {
            value ^= number & 0xff;
            value *= 1099511628211ull;
        }
    }
};

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A field with the daemon's \xHH escapes undone, into `room` (at least the
// field's size): every other byte stays as it is, so that a field that is not
// the daemon's is escaped afresh when written.
std::string_view unescaped(std::string_view field, char* room)
{
    // Four bytes become one at most, so the result never outgrows the field. It lies in `room` and
    // lasts until that room is used again; whoever keeps it must copy it.
    std::size_t used = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs three more bytes after the backslash; a cut one such as \x4 at the end
        // is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x' &&
            hex_value(field[i + 2]) >= 0 && hex_value(field[i + 3]) >= 0) {
            room[used++] = static_cast<char>(hex_value(field[i + 2]) * 16 + hex_value(field[i + 3]));
            // Skips the whole escape, so its result is not read again: \x5cx41 gives a backslash
            // followed by x41, not the letter A.
            i += 3;
        } else {
            room[used++] = field[i];
        }
    }
    return {room, used};
}

bool same(const raw_text& text, std::string_view other)
{
    return text.view() == other;
}

std::uint64_t device_hash(std::string_view machine_id)
{
    key_hash h;
    h.add(machine_id);
    return h.value;
}

// The entry's device, added when new; null beyond the limit or without
// memory. The host name is that of the latest entry.
report_device* device_of(report_table& table, const journal_entry& entry)
{
    std::string_view id = entry.origin.machine_id;
    std::uint64_t hash = device_hash(id);
    report_device* device = index_find(table.devices_by_id, hash,
                                       [&](const report_device& d) { return d.id() == id; });
    if (device == nullptr) {
        // Room in the array is made before the device exists, so that once the index has taken it
        // nothing can fail any more. Devices already known are still found at the limit.
        if (table.device_count >= table.settings.limits.devices ||
            !make_room(table.devices, table.device_count, table.device_room))
            return nullptr;
        device = new (std::nothrow) report_device;
        if (device == nullptr)
            return nullptr;
        device->hash = hash;
        std::memcpy(device->machine_id, id.data(), MACHINE_ID_LENGTH);
        if (!index_add(table.devices_by_id, device)) {
            delete device;
            return nullptr;
        }
        table.devices[table.device_count++] = device;
        device->host_usec = entry.realtime_usec;
    } else if (entry.realtime_usec < device->host_usec) {
        return device;
    }
    // At most HOST_NAME_BYTES_MAX in an entry of the daemon (report_origin.h).
    std::string_view host = entry.origin.host.substr(0, HOST_NAME_BYTES_MAX);
    if (!host.empty())
        std::memcpy(device->host, host.data(), host.size());
    device->host_size = host.size();
    device->host_usec = entry.realtime_usec;
    return device;
}

void note_times(std::uint64_t usec, bool first, std::uint64_t& first_usec, std::uint64_t& last_usec)
{
    // `first` is needed because a zeroed first_usec would stay the smallest. Callers work it out
    // from their counts, so they must call this before raising them.
    if (first || usec < first_usec)
        first_usec = usec;
    if (first || usec > last_usec)
        last_usec = usec;
}

// What tells one file row from another. The views point into the table's rooms, so a key serves
// one entry only; file_row() copies the names it keeps.
struct file_key {
    report_executable* owner;
    std::string_view path;
    bool has_cwd;
    std::string_view cwd;
    bool unverified;
    bool created;

    std::uint64_t hash() const
    {
        key_hash h;
        h.add_number(reinterpret_cast<std::uintptr_t>(owner));
        h.add(path);
        h.add(has_cwd ? cwd : std::string_view());
        // One bit per flag: a created file, not verified, with a working directory gives 1 + 2 + 4
        // = 7. Bit 0 also tells an empty working directory from none. Whatever matches() compares
        // must agree with what is hashed here.
        h.add_number((has_cwd ? 1u : 0u) | (unverified ? 2u : 0u) | (created ? 4u : 0u));
        return h.value;
    }
    bool matches(const report_file& file) const
    {
        return file.owner == owner && same(file.path, path) && file.has_cwd == has_cwd &&
               (!has_cwd || same(file.cwd, cwd)) && file.unverified == unverified &&
               file.created == created;
    }
};

report_file* find_file(report_table& table, const file_key& key)
{
    return index_find(table.files_by_key, key.hash(),
                      [&](const report_file& file) { return key.matches(file); });
}

// A row's key: the executable, and with --by-device its device.
std::uint64_t row_hash(const report_device* device, bool known, std::string_view exe)
{
    key_hash h;
    h.add_number(reinterpret_cast<std::uintptr_t>(device));
    h.add_number(known ? 1 : 0);
    h.add(exe);
    return h.value;
}

report_executable* find_or_add_row(report_table& table, report_device* device, bool known,
                                   std::string_view exe)
{
    // Without by_device the key has a null device, so that an executable has one row over all
    // devices.
    report_device* key_device = table.settings.by_device ? device : nullptr;
    std::uint64_t hash = row_hash(key_device, known, exe);
    report_executable* found = index_find(table.rows_by_key, hash, [&](const report_executable& e) {
        return (!table.settings.by_device || e.device == key_device) && e.known == known &&
               same(e.exe, exe);
    });
    // At the limit a known row is still returned and goes on counting; only new ones are refused.
    if (found != nullptr || table.row_count >= table.settings.limits.rows)
        return found;
    if (!make_room(table.rows, table.row_count, table.row_room))
        return nullptr;
    auto* added = new (std::nothrow) report_executable;
    if (added == nullptr)
        return nullptr;
    added->hash = hash;
    added->known = known;
    added->device = device;
    // The row enters the array only after both steps succeed, so a failure here leaves no pointer
    // to it behind, and free_text() restores the budget.
    if (!copy_text(table, exe, added->exe) || !index_add(table.rows_by_key, added)) {
        free_text(table, added->exe);
        delete added;
        return nullptr;
    }
    table.rows[table.row_count++] = added;
    if (table.settings.by_device) {
        added->devices = 1;
        ++device->executables;
    }
    return added;
}

// Counts the row's device once; the first device seen names a row of one.
void note_device(report_table& table, report_executable& row, report_device* device)
{
    if (device == nullptr || table.settings.by_device)
        return;
    key_hash h;
    h.add_number(reinterpret_cast<std::uintptr_t>(&row));
    h.add_number(reinterpret_cast<std::uintptr_t>(device));
    auto matches = [&](const report_device_pair& pair) {
        return pair.row == &row && pair.device == device;
    };
    // A pair seen before was counted then. Beyond the limit, or without memory, the device goes
    // uncounted, so the row's number is then a lower bound.
    if (index_find(table.device_pairs, h.value, matches) != nullptr ||
        static_cast<long>(table.device_pairs.count) >= table.settings.limits.device_pairs)
        return;
    auto* pair = new (std::nothrow) report_device_pair;
    if (pair == nullptr)
        return;
    pair->hash = h.value;
    pair->row = &row;
    pair->device = device;
    if (!index_add(table.device_pairs, pair)) {
        delete pair;
        return;
    }
    // Null here only when the entry that made the row had no device in the table.
    if (row.device == nullptr)
        row.device = device;
    ++row.devices;
}

void note_comm(report_table& table, report_executable& row, std::string_view comm)
{
    for (int i = 0; i < row.comm_count; ++i)
        if (same(row.comms[i], comm))
            return;
    // A failed copy leaves the slot unused and comm_count as it was, so the names below comm_count
    // are the ones to free. The 17th different name ends here too.
    if (row.comm_count == REPORT_COMMS_MAX || !copy_text(table, comm, row.comms[row.comm_count])) {
        row.more_comms = true;
        return;
    }
    ++row.comm_count;
}

// The file's row, added when new; null when it cannot be listed.
report_file* file_row(report_table& table, const file_key& key)
{
    if (report_file* known = find_file(table, key))
        return known;
    report_executable& owner = *key.owner;
    // The limit is on the files of all rows together, while the array that grows is this row's
    // own.
    if (table.file_count >= table.settings.limits.files ||
        !make_room(owner.files, owner.file_count, owner.file_room))
        return nullptr;
    auto* added = new (std::nothrow) report_file;
    if (added == nullptr)
        return nullptr;
    added->hash = key.hash();
    added->owner = key.owner;
    added->has_cwd = key.has_cwd;
    added->unverified = key.unverified;
    added->created = key.created;
    if (!copy_text(table, key.path, added->path) ||
        (key.has_cwd && !copy_text(table, key.cwd, added->cwd)) ||
        !index_add(table.files_by_key, added)) {
        // Gives back the path too when it was the working directory or the index that failed.
        free_text(table, added->path);
        free_text(table, added->cwd);
        delete added;
        return nullptr;
    }
    // A file both created and modified has two rows but is one distinct file: the first row raises
    // the count, the second finds the other and does not.
    file_key other_operation = key;
    other_operation.created = !key.created;
    if (find_file(table, other_operation) == nullptr)
        ++owner.distinct_files;
    owner.files[owner.file_count++] = added;
    ++table.file_count;
    return added;
}

bool too_long(const complaint_fields& entry)
{
    for (std::string_view field : {entry.exe, entry.comm, entry.path, entry.cwd, entry.operation,
                                   entry.path_verified})
        if (field.size() > REPORT_FIELD_MAX)
            return true;
    return false;
}

bool bytes_before(std::string_view a, std::string_view b)
{
    return a < b;  // as unsigned bytes: string_view compares by char_traits<char>, memcmp
}

// Devices of one name fall back to the machine id, which no two in the table share, so the order
// does not depend on that of the entries.
bool device_first(const report_device* a, const report_device* b)
{
    if (a->name() != b->name())
        return bytes_before(a->name(), b->name());
    return bytes_before(a->id(), b->id());
}

// Most files, most complaints, most devices, by name.
bool row_first(const report_executable* a, const report_executable* b)
{
    if (a->distinct_files != b->distinct_files)
        return a->distinct_files > b->distinct_files;
    long a_complaints = a->created + a->modified, b_complaints = b->created + b->modified;
    if (a_complaints != b_complaints)
        return a_complaints > b_complaints;
    if (a->devices != b->devices)
        return a->devices > b->devices;
    if (a->known != b->known)
        return a->known;
    return bytes_before(a->exe.view(), b->exe.view());
}

bool file_first(const report_file* a, const report_file* b)
{
    if (a->path.view() != b->path.view())
        return bytes_before(a->path.view(), b->path.view());
    if (a->has_cwd != b->has_cwd)
        return !a->has_cwd;
    if (a->cwd.view() != b->cwd.view())
        return bytes_before(a->cwd.view(), b->cwd.view());
    if (a->unverified != b->unverified)
        return !a->unverified;
    // True only for created against modified. Equal rows must give false both ways, as std::sort
    // wants.
    return a->created && !b->created;
}

}  // namespace

report_table* new_report(const report_settings& settings)
{
    auto* table = new (std::nothrow) report_table;
    if (table != nullptr)
        table->settings = settings;
    return table;
}

void take_entry(report_table& table, const journal_entry& entry)
{
    if (entry.realtime_usec < table.settings.since_usec)
        return;
    // Asked before the fields are looked at, so that an entry of another writer counts here alone
    // and never as not understood.
    if (origin_of(entry.origin, table.settings.users) != origin_verdict::daemon) {
        ++table.not_the_daemons;
        return;
    }
    const complaint_fields& fields = entry.complaint;
    bool created = fields.operation == COMPLAINT_CREATED;
    bool unverified = fields.path_verified == COMPLAINT_NOT_VERIFIED;
    // A PATH_VERIFIED that is absent (null data) means the name was verified; one present but
    // empty is not understood. The length test also bounds what unescaped() writes into the rooms
    // below.
    if (too_long(fields) || fields.path.empty() ||
        (!created && fields.operation != COMPLAINT_MODIFIED) ||
        (fields.path_verified.data() != nullptr && !unverified)) {
        ++table.not_understood;
        return;
    }
    // Counted before any limit applies, so the total includes complaints that are left out of the
    // lists.
    ++table.complaints;
    report_device* device = device_of(table, entry);
    if (device != nullptr) {
        note_times(entry.realtime_usec, device->created + device->modified == 0, device->first_usec,
                   device->last_usec);
        ++(created ? device->created : device->modified);
    }
    report_executable* row = nullptr;
    // By device, a complaint without a device has no row to go to and is left out. Otherwise it
    // still counts for its executable, with a null device.
    if (device != nullptr || !table.settings.by_device)
        row = find_or_add_row(table, device, !fields.exe.empty(), unescaped(fields.exe, table.exe_room));
    if (row == nullptr) {
        ++table.left_out;
        return;
    }
    note_device(table, *row, device);
    note_times(entry.realtime_usec, row->created + row->modified == 0, row->first_usec, row->last_usec);
    ++(created ? row->created : row->modified);
    if (!fields.comm.empty())
        note_comm(table, *row, unescaped(fields.comm, table.comm_room));
    // Path and working directory need separate rooms, as the key holds both views at once.
    file_key key{row, unescaped(fields.path, table.path_room), fields.cwd.data() != nullptr,
                 unescaped(fields.cwd, table.cwd_room), unverified, created};
    if (report_file* file = file_row(table, key)) {
        ++file->count;
    } else {
        // The row's own counts already include this complaint, so they may exceed the sum of its
        // files' counts.
        ++row->unlisted;
        ++table.left_out;
    }
}

void finish_report(report_table& table)
{
    // Devices come first: their ranks, set next, are what the rows are sorted by. Sorting moves
    // pointers only, so the indexes stay good.
    std::sort(table.devices, table.devices + table.device_count, device_first);
    for (int i = 0; i < table.device_count; ++i)
        table.devices[i]->rank = i;
    bool by_device = table.settings.by_device;  // then every row has its device
    std::sort(table.rows, table.rows + table.row_count,
              [by_device](const report_executable* a, const report_executable* b) {
                  if (by_device && a->device != b->device)
                      return a->device->rank < b->device->rank;
                  return row_first(a, b);
              });
    for (int i = 0; i < table.row_count; ++i) {
        report_executable& row = *table.rows[i];
        std::sort(row.files, row.files + row.file_count, file_first);
    }
}

void free_report(report_table* table)
{
    if (table == nullptr)
        return;
    for (int i = 0; i < table->row_count; ++i) {
        report_executable* row = table->rows[i];
        for (int f = 0; f < row->file_count; ++f) {
            std::free(row->files[f]->path.data);
            std::free(row->files[f]->cwd.data);
            delete row->files[f];
        }
        std::free(row->files);
        for (int c = 0; c < row->comm_count; ++c)
            std::free(row->comms[c].data);
        std::free(row->exe.data);
        delete row;
    }
    // The pairs are in no array, only in their index, so they are freed along its chains. The
    // other three indexes refer to items the arrays own, and just their buckets are freed.
    for (std::size_t b = 0; b < table->device_pairs.size; ++b)
        while (report_device_pair* pair = table->device_pairs.buckets[b]) {
            table->device_pairs.buckets[b] = pair->next_in_bucket;
            delete pair;
        }
    for (int i = 0; i < table->device_count; ++i)
        delete table->devices[i];
    std::free(table->devices);
    std::free(table->rows);
    std::free(table->devices_by_id.buckets);
    std::free(table->rows_by_key.buckets);
    std::free(table->files_by_key.buckets);
    std::free(table->device_pairs.buckets);
    delete table;
}

long report_complaint_count(const report_table& table)
{
    return table.complaints;
}

long report_not_the_daemons(const report_table& table)
{
    return table.not_the_daemons;
}

long report_not_understood(const report_table& table)
{
    return table.not_understood;
}

// Complaints without a row and those without a file row, each counted once; entries not understood
// are not among them.
long report_left_out(const report_table& table)
{
    return table.left_out;
}
