/*
 * Starts a child program on Windows inside a job that ends every process in it when the job
 * closes. The child's standard input comes from NUL, and each output stream goes to NUL, to a copy
 * of a file's handle, or to a named pipe that the parent reads with overlapped I/O. `spawn` finds
 * the program, builds the command line and environment, wires the handles, creates the process
 * suspended, puts it in the job and then resumes it. A `PipeReader` carries the address of an
 * `OverlappedPipe` record in its integer handle. The wait functions and `read_pipes_to_end` start
 * reads on that record and wait on its event beside a `WakeEvent` or the process handle, and
 * `read` then hands out the buffered bytes.
 */
#include "platform/child_process.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string_view>

#include "platform/app_folders.h"
#include "platform/windows/command_line.h"
#include "platform/windows/environment_block.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace larkspire::platform {
namespace {

// Each pipe's inbound buffer size, the size of one read, and what `capacity` reports for an open
// reader.
constexpr DWORD pipe_buffer_size = 65536;

// The reading end of one pipe: a named pipe opened for overlapped reads, so a wait can watch it
// beside an event. A wait starts a read into `buffer`; the next `read` hands its bytes out.
struct OverlappedPipe {
    UniqueHandle pipe;
    // The same event is used first by `ConnectNamedPipe` in `make_pipe`, then by every read.
    UniqueHandle read_done;  // manual-reset; signalled when the started read has finished
    OVERLAPPED overlapped{};
    std::array<std::byte, pipe_buffer_size> buffer{};
    // `buffered_begin` to `buffered_end` is the part of `buffer` that `read` has not handed out
    // yet; when they are equal the buffer is empty, and only then may a new read start.
    std::size_t buffered_begin = 0;
    std::size_t buffered_end = 0;
    // True while a read is under way: during that time `buffer` and `overlapped` belong to the
    // system.
    bool pending = false;
    // The writers have closed, so `read` reports 0; `failed` is any other error, for which `read`
    // reports empty.
    bool ended = false;
    bool failed = false;

    OverlappedPipe() = default;
    OverlappedPipe(const OverlappedPipe&) = delete;
    OverlappedPipe& operator=(const OverlappedPipe&) = delete;
    ~OverlappedPipe() {
        // The system still writes into `buffer` and `overlapped` until the read has ended.
        if (pending) {
            DWORD ignored = 0;
            CancelIoEx(pipe.get(), &overlapped);
            // `CancelIoEx` only asks for the cancellation, so the wait with TRUE blocks until the
            // read has really stopped; only then may the record's memory be freed.
            GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
        }
    }

    bool has_bytes() const { return buffered_begin < buffered_end; }

    // Starts a read unless one is under way or its result has not been taken yet.
    void start_read() {
        // A pipe that has ended or failed is never read again.
        if (pending || has_bytes() || ended || failed) return;
        // The event is manual-reset and may still be signalled from the previous read; without the
        // reset, a wait would return at once although nothing new has arrived.
        ResetEvent(read_done.get());
        // The OVERLAPPED is cleared for each request, so no state is left over from the previous
        // one.
        overlapped = OVERLAPPED{};
        overlapped.hEvent = read_done.get();
        // The count is null because the read is overlapped. A read that finishes at once still
        // counts as pending, so `finish_read` takes its byte count from `GetOverlappedResult` just
        // as it would for a read that is still going.
        if (ReadFile(pipe.get(), buffer.data(), pipe_buffer_size, nullptr, &overlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            pending = true;
        } else {
            note_failure(GetLastError());
        }
    }

    // Takes the started read's result; `wait`: until it has one. False while it is still under way.
    bool finish_read(bool wait) {
        // With no read under way there is nothing to take, and this counts as done.
        if (!pending) return true;
        DWORD count = 0;
        if (GetOverlappedResult(pipe.get(), &overlapped, &count, wait ? TRUE : FALSE)) {
            pending = false;
            buffered_begin = 0;
            buffered_end = count;
            return true;
        }
        const DWORD error = GetLastError();
        // Without `wait`, ERROR_IO_INCOMPLETE means the read is still going, so `pending` stays
        // true.
        if (!wait && error == ERROR_IO_INCOMPLETE) return false;
        // Any other error finishes the read as the end of the output or as a failure. The result
        // is true because the next `read` will not block.
        pending = false;
        note_failure(error);
        return true;
    }

    // Readable, at its end or broken: the next `read` does not block.
    bool is_ready() {
        // It polls a pending read without waiting, and moves a finished read's bytes into the
        // buffer.
        if (pending) return finish_read(false);
        return has_bytes() || ended || failed;
    }

    void note_failure(DWORD error) {
        // Every writer has closed its end: the end of the output.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            ended = true;
        } else {
            failed = true;
        }
    }
};

// The reader's native handle holds the address of the `OverlappedPipe` that `wire_output` released
// into it. The result is nullptr when the reader reports that it is not open.
OverlappedPipe* record_of(const PipeReader& reader) {
    return reader.is_open() ? reinterpret_cast<OverlappedPipe*>(reader.native_handle()) : nullptr;
}

// A pipe whose reading end is ours and whose writing end the child inherits.
struct ChildPipe {
    std::unique_ptr<OverlappedPipe> reader;
    UniqueHandle write_end;
};

std::optional<ChildPipe> make_pipe() {
    // The name joins this process's ID with a counter that is shared by all threads. For example,
    // the third pipe that process 1234 makes is named larkspire-1234-2, because `fetch_add`
    // returns the value before the increment.
    static std::atomic<unsigned long> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\larkspire-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial.fetch_add(1));
    // The pipe is inbound only, with one instance, no outbound buffer and a 64 KiB inbound buffer.
    auto reader = std::make_unique<OverlappedPipe>();
    // One instance, created here first: nobody else can have taken the name before us.
    reader->pipe = UniqueHandle(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, pipe_buffer_size, 0, nullptr));
    // The event is manual-reset and starts unsignalled.
    reader->read_done = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!reader->pipe.is_open() || !reader->read_done.is_open()) return std::nullopt;
    // The writing end is inheritable so that it can reach the child, and it is opened with no
    // sharing.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle write_end(
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!write_end.is_open()) return std::nullopt;
    // The writer is there already, so this reports ERROR_PIPE_CONNECTED: the pipe is ready.
    OVERLAPPED connect{};
    // If the connection were still pending, the wait on its event below would block until it is
    // done.
    connect.hEvent = reader->read_done.get();
    if (!ConnectNamedPipe(reader->pipe.get(), &connect)) {
        const DWORD error = GetLastError();
        DWORD ignored = 0;
        if (error == ERROR_IO_PENDING) {
            if (!GetOverlappedResult(reader->pipe.get(), &connect, &ignored, TRUE)) return std::nullopt;
        } else if (error != ERROR_PIPE_CONNECTED) {
            return std::nullopt;
        }
    }
    return ChildPipe{std::move(reader), std::move(write_end)};
}

// The NUL device, opened inheritable: it discards what is written to it, and reading it gives end
// of file at once.
UniqueHandle open_null_device(DWORD access) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return UniqueHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The copy is inheritable and has the same access. The caller's `OutputFile` handle itself is left
// as it is, and the copy is closed with its `UniqueHandle` when `spawn` returns.
UniqueHandle inheritable_copy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return UniqueHandle();
    }
    return UniqueHandle(copy);
}

// The handle the child gets for one output stream; a pipe's reading end goes to `reader`.
UniqueHandle wire_output(StreamTarget kind, const OutputFile* file, PipeReader& reader) {
    switch (kind) {
        case StreamTarget::Null:
            return open_null_device(GENERIC_WRITE);
        case StreamTarget::File:
            // A File target without an open file gives an empty handle, and `spawn` then fails.
            if (file == nullptr || file->native_handle() == -1) return UniqueHandle();
            return inheritable_copy(handle_of(file->native_handle()));
        case StreamTarget::Pipe: {
            auto pipe = make_pipe();
            if (!pipe) return UniqueHandle();
            // From here on, the `PipeReader` owns the record and deletes it when it is dropped or
            // replaced.
            reader = PipeReader(reinterpret_cast<std::intptr_t>(pipe->reader.release()));
            return std::move(pipe->write_end);
        }
    }
    // This is reached only for a `kind` outside the listed targets.
    return UniqueHandle();
}

// True for anything that exists and is not a folder.
bool is_program_file(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A folder that the system names through `query` (GetSystemDirectoryW, GetWindowsDirectoryW).
std::optional<std::filesystem::path> system_folder(UINT(WINAPI* query)(LPWSTR, UINT)) {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT length = query(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) return std::nullopt;
    // A result at least as large as the buffer means the buffer was too small, and the result is
    // then the size needed, including the terminator. The second call returns the number of
    // characters copied, without the terminator. For example, a 300-character folder gives 301
    // first; after the resize the second call must give 300, or else the folder changed between
    // the two calls.
    if (length >= folder.size()) {
        folder.resize(length);
        if (query(folder.data(), length) + 1 != length) return std::nullopt;
    }
    // The string is cut back to its terminator, because the first buffer was larger than the name.
    folder.resize(std::wcslen(folder.c_str()));
    return std::filesystem::path(folder);
}

// Where a bare name is looked for, in this order: the running program's folder, the system folder,
// the Windows folder, then the folders of PATH. Not the current folder, which is the package's or
// whatever the user started the program in.
std::vector<std::filesystem::path> program_search_folders() {
    std::vector<std::filesystem::path> folders;
    if (auto program = running_program_path(); program && program->has_parent_path()) {
        folders.push_back(program->parent_path());
    }
    for (auto query : {&GetSystemDirectoryW, &GetWindowsDirectoryW}) {
        if (auto folder = system_folder(query)) folders.push_back(std::move(*folder));
    }
    // Asked with no buffer, the call returns the size needed including the terminator, or 0 when
    // PATH is not set.
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(size, L'\0');
    // On success the second call returns the length without the terminator, so the resize drops
    // the terminator.
    path.resize(size == 0 ? 0 : GetEnvironmentVariableW(L"PATH", path.data(), size));
    std::wstring_view rest(path);
    while (!rest.empty()) {
        // `find` returns npos when no ';' is left; `min` then takes the rest of the string as the
        // last entry.
        const std::size_t end = std::min(rest.find(L';'), rest.size());
        // Empty entries, from ";;" or a trailing ';', are skipped. For example, "C:\a;;C:\b" gives
        // C:\a and C:\b.
        if (end > 0) folders.emplace_back(rest.substr(0, end));
        // This also skips the ';'; `min` keeps the removal in range for the last entry, which has
        // no ';' after it.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return folders;
}

// A bare name is looked for in `program_search_folders`; without an extension, the name with
// ".exe" too. Empty when none has it.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& program) {
    // A name with a folder or a drive is used as given: it is not searched for, and it is not
    // checked to exist.
    if (program.has_parent_path() || program.has_root_name()) return program;
    for (const std::filesystem::path& folder : program_search_folders()) {
        // The folders are tried in order, and in each one the exact name comes before the ".exe"
        // form. So "tool.exe" in the program's folder wins over "tool" in the system folder.
        if (is_program_file(folder / program)) return folder / program;
        if (!program.has_extension()) {
            std::filesystem::path with_extension = folder / program;
            with_extension += L".exe";
            if (is_program_file(with_extension)) return with_extension;
        }
    }
    return std::nullopt;
}

// Holds a process attribute list with a single attribute, the list of handles the child inherits.
// `inherited_` is kept beside the list for as long as the list is used.
class AttributeList {
public:
    explicit AttributeList(std::vector<HANDLE> inherited) : inherited_(std::move(inherited)) {
        SIZE_T size = 0;
        // With a null list, this call only reports the size needed; it is expected to fail.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        // A null `list_` marks failure, which `spawn` checks through `get`.
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            return;
        }
        // Only these handles reach the child, whatever else of ours is inheritable at the moment.
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited_.data(),
                                       inherited_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~AttributeList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> inherited_;
    std::vector<std::byte> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job that ends every process in it when its last handle is closed.
UniqueHandle make_kill_on_close_job() {
    // If the limit cannot be set, the result is an empty handle, and `spawn` then fails rather
    // than run a child whose tree would not end with the job.
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.is_open()) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return UniqueHandle();
    }
    return job;
}

// Polls with a zero timeout and never blocks.
bool has_ended(std::intptr_t process) { return WaitForSingleObject(handle_of(process), 0) == WAIT_OBJECT_0; }

}  // namespace

PipeReader::~PipeReader() {
    // Deleting the record cancels and waits for any read still under way, through the record's
    // destructor.
    delete record_of(*this);
    handle_ = -1;
}

PipeReader::PipeReader(PipeReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        // This reader's own record is dropped before it takes the other's.
        delete record_of(*this);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

// The most bytes one read can return; 0 for a closed reader.
std::size_t PipeReader::capacity() const { return handle_ >= 0 ? pipe_buffer_size : 0; }

// Buffered bytes are handed out first, possibly fewer than asked for: with 100 bytes buffered and
// a 40-byte span, three calls return 40, 40 and 20. Only after that does it start a read and block
// until that read finishes. At the end of the output it returns 0; after a failure it returns
// empty.
std::optional<std::size_t> PipeReader::read(std::span<std::byte> buffer) {
    OverlappedPipe* pipe = record_of(*this);
    if (pipe == nullptr) return std::nullopt;
    for (;;) {
        if (pipe->has_bytes()) {
            const std::size_t count = std::min(buffer.size(), pipe->buffered_end - pipe->buffered_begin);
            std::memcpy(buffer.data(), pipe->buffer.data() + pipe->buffered_begin, count);
            pipe->buffered_begin += count;
            return count;
        }
        if (pipe->ended) return 0;
        if (pipe->failed) return std::nullopt;
        pipe->start_read();
        pipe->finish_read(true);
    }
}

std::optional<WakeEvent> WakeEvent::create() {
    // The event is manual-reset and starts unsignalled, so once signalled it stays so for every
    // wait that watches it.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return std::nullopt;
    return WakeEvent(value_of(event));
}

WakeEvent::~WakeEvent() {
    if (handle_ != -1) CloseHandle(handle_of(handle_));
}

WakeEvent::WakeEvent(WakeEvent&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

WakeEvent& WakeEvent::operator=(WakeEvent&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) CloseHandle(handle_of(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

void WakeEvent::signal() { SetEvent(handle_of(handle_)); }

bool WakeEvent::is_signalled() const { return WaitForSingleObject(handle_of(handle_), 0) == WAIT_OBJECT_0; }

Readiness wait_for_output_or_event(const PipeReader& output, const WakeEvent* event, const ChildProcess* exit_of) {
    const bool watch_event = event != nullptr && event->native_handle() != -1;
    const bool watch_exit = exit_of != nullptr && exit_of->exit_handle() != -1;
    OverlappedPipe* pipe = record_of(output);
    // With no pipe record, the output counts as ready: the next `read` on it returns empty at
    // once.
    if (pipe == nullptr) return {.output = true, .event = watch_event && event->is_signalled()};
    // A read must be under way, so that `read_done` tells when new bytes arrive.
    pipe->start_read();
    if (!pipe->is_ready()) {
        // `read_done` comes first, then the event and the process handle when they are watched, so
        // there are at most three handles.
        std::array<HANDLE, 3> watched{pipe->read_done.get()};
        DWORD count = 1;
        if (watch_event) watched[count++] = handle_of(event->native_handle());
        if (watch_exit) watched[count++] = handle_of(exit_of->exit_handle());
        // A failed wait is reported as ready output, so the caller's next `read` reports the
        // pipe's state instead of waiting again.
        if (WaitForMultipleObjects(count, watched.data(), FALSE, INFINITE) == WAIT_FAILED) {
            return {.output = true, .event = false};
        }
    }
    // All three are checked again after the wait, because any of them may be ready, not only the
    // one that woke it.
    return {.output = pipe->is_ready(),
            .event = watch_event && event->is_signalled(),
            .exited = watch_exit && has_ended(exit_of->exit_handle())};
}

Readiness wait_for_exit_or_event(const ChildProcess& child, const WakeEvent* event) {
    // A child already waited for, or one without a process handle, counts as exited.
    if (child.has_exited() || child.exit_handle() == -1) return {.exited = true};
    const bool watch_event = event != nullptr && event->native_handle() != -1;
    std::array<HANDLE, 2> watched{handle_of(child.exit_handle()),
                                  watch_event ? handle_of(event->native_handle()) : nullptr};
    // A failed wait is reported as an exit.
    if (WaitForMultipleObjects(watch_event ? 2 : 1, watched.data(), FALSE, INFINITE) == WAIT_FAILED) {
        return {.exited = true};
    }
    return {.event = watch_event && event->is_signalled(), .exited = has_ended(child.exit_handle())};
}

std::optional<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
    if (options.program.empty()) return std::nullopt;
    auto program = find_program(options.program);
    // An embedded NUL would cut the string short where the system reads it, so such a name is
    // refused, as are such arguments and folders below.
    if (!program || program->native().find(L'\0') != std::wstring::npos) return std::nullopt;
    std::wstring command_line;
    // The resolved path becomes the child's first argument.
    append_argument(command_line, program->native());
    for (const auto& argument : options.arguments) {
        auto wide = wide_from_utf8(argument);
        if (!wide || wide->find(L'\0') != std::wstring::npos) return std::nullopt;
        append_argument(command_line, *wide);
    }
    auto environment = child_environment_block(options.set_environment, options.remove_environment);
    if (!environment) return std::nullopt;
    const std::wstring& working_folder = options.working_folder.native();
    if (working_folder.find(L'\0') != std::wstring::npos) return std::nullopt;

    ChildProcess child;
    // Standard input always comes from NUL.
    UniqueHandle input = open_null_device(GENERIC_READ);
    UniqueHandle output = wire_output(options.standard_output, options.standard_output_file, child.standard_output_);
    UniqueHandle error = wire_output(options.standard_error, options.standard_error_file, child.standard_error_);
    // If any stream cannot be wired, `spawn` fails; a pipe record already handed to `child` is
    // deleted with it.
    if (!input.is_open() || !output.is_open() || !error.is_open()) return std::nullopt;
    // The child inherits only these three handles.
    AttributeList attributes({input.get(), output.get(), error.get()});
    UniqueHandle job = make_kill_on_close_job();
    if (attributes.get() == nullptr || !job.is_open()) return std::nullopt;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = error.get();
    startup.lpAttributeList = attributes.get();
    PROCESS_INFORMATION started{};
    // Suspended until it is in its job, so nothing it starts can escape the job.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    // Handle inheritance must be on (TRUE) for the handle list to take effect.
    if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, environment->data(),
                        working_folder.empty() ? nullptr : working_folder.c_str(), &startup.StartupInfo, &started)) {
        return std::nullopt;
    }
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    // A process that cannot join the job is ended and waited for while it is still suspended, so
    // it never runs outside the job.
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return std::nullopt;
    }
    // The child runs only from here on.
    ResumeThread(thread.get());
    child.pid_ = static_cast<int>(started.dwProcessId);
    // The process handle is kept as the exit handle, and the thread handle closes on return. So do
    // this function's copies of the writing ends, so a pipe ends only once the child, and whatever
    // inherited from it, has closed its ends.
    child.exit_handle_ = value_of(process.release());
    child.job_handle_ = value_of(job.release());
    return child;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exited_(std::exchange(other.exited_, false)),
      exit_handle_(std::exchange(other.exit_handle_, -1)),
      job_handle_(std::exchange(other.job_handle_, -1)),
      standard_output_(std::move(other.standard_output_)),
      standard_error_(std::move(other.standard_error_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The current child is ended and waited for before this object takes the other's handles.
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        exited_ = std::exchange(other.exited_, false);
        standard_output_ = std::move(other.standard_output_);
        standard_error_ = std::move(other.standard_error_);
        exit_handle_ = std::exchange(other.exit_handle_, -1);
        job_handle_ = std::exchange(other.job_handle_, -1);
    }
    return *this;
}

void ChildProcess::kill_and_reap() {
    // A child still running is ended and waited for before its handle closes.
    if (exit_handle_ != -1 && !exited_) {
        terminate();
        (void)wait();
    }
    if (exit_handle_ != -1) CloseHandle(handle_of(exit_handle_));
    // Closing the job ends whatever the child started that is still running.
    if (job_handle_ != -1) CloseHandle(handle_of(job_handle_));
    exit_handle_ = -1;
    job_handle_ = -1;
    pid_ = -1;
}

// Reads both pipes until each one ends and collects their bytes in `captured`. A failed wait or
// read discards everything read so far.
std::optional<CapturedOutput> ChildProcess::read_pipes_to_end() {
    CapturedOutput captured;
    std::array<PipeReader*, 2> readers{&standard_output_, &standard_error_};
    std::array<std::string*, 2> sinks{&captured.standard_output, &captured.standard_error};
    std::array<std::byte, pipe_buffer_size> buffer;
    for (;;) {
        std::array<HANDLE, 2> watched{};
        DWORD count = 0;
        bool any_ready = false;
        for (PipeReader* reader : readers) {
            OverlappedPipe* pipe = record_of(*reader);
            if (pipe == nullptr) continue;
            pipe->start_read();
            // A pipe's event goes into the wait list even when nothing is ready yet.
            any_ready = any_ready || pipe->is_ready();
            watched[count++] = pipe->read_done.get();
        }
        if (count == 0) return captured;
        // The wait happens only when no pipe is ready, so a finished read whose result was already
        // taken is not waited for a second time.
        if (!any_ready && WaitForMultipleObjects(count, watched.data(), FALSE, INFINITE) == WAIT_FAILED) {
            return std::nullopt;
        }
        for (std::size_t stream = 0; stream < readers.size(); ++stream) {
            OverlappedPipe* pipe = record_of(*readers[stream]);
            // Only ready pipes are read, so `read` never blocks on one stream while the other
            // fills up.
            if (pipe == nullptr || !pipe->is_ready()) continue;
            auto received = readers[stream]->read(buffer);
            if (!received) return std::nullopt;
            // A pipe at its end is replaced by a closed reader, which deletes its record and
            // leaves it out of the next wait; once both are closed, `count` is 0 and the function
            // returns.
            if (*received == 0) {
                *readers[stream] = PipeReader();
                continue;
            }
            sinks[stream]->append(reinterpret_cast<const char*>(buffer.data()), *received);
        }
    }
}

void ChildProcess::terminate() {
    // Once the child has ended by itself, what it left running is no longer its tree to end here;
    // closing the job ends it when the child is dropped.
    if (exit_handle_ == -1 || exited_ || has_ended(exit_handle_)) return;
    // The whole job with the exit code a cancelled run reports; the process on its own only when
    // the job is gone.
    if (job_handle_ == -1 || !TerminateJobObject(handle_of(job_handle_), 1)) {
        // The job is gone or could not be ended, so the process alone is ended, with the same exit
        // code.
        TerminateProcess(handle_of(exit_handle_), 1);
    }
}

bool ChildProcess::is_running() const { return exit_handle_ != -1 && !exited_ && !has_ended(exit_handle_); }

// Empty without a handle or once already waited for, so the exit code comes back from only one
// call. Waiting does not close the handle; `kill_and_reap` does.
std::optional<int> ChildProcess::wait() {
    if (exit_handle_ == -1 || exited_) return std::nullopt;
    if (WaitForSingleObject(handle_of(exit_handle_), INFINITE) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(handle_of(exit_handle_), &code)) return std::nullopt;
    exited_ = true;
    return static_cast<int>(code);
}

}  // namespace larkspire::platform
