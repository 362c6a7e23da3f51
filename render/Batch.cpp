#include "Batch.h"

#include "AudioFile.h"
#include "Cleanup.h"
#include "CompleteOutput.h"
#include "Error.h"
#include "FileList.h"
#include "FileNames.h"
#include "Json.h"
#include "Limits.h"
#include "Processors.h"
#include "Render.h"
#include "Report.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <numeric>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace render
{
namespace
{
// How a render forked for --skip-existing tells the batch it found its output complete and did nothing;
// the program itself never exits with it.
constexpr int kSkippedRender = 3;

struct Job
{
    std::string input, output, refusal;
    std::string plot; // --plot: the picture beside the output
    pid_t pid = -1;
    int out = -1, err = -1;
    std::string stdoutText, stderrText;
};

/** <name><suffix>.<ext>: the extension of --format, or the input's own where it names a format that
    is written, else .wav. */
std::string outputName (const Options& o, const std::string& input)
{
    const auto slash = input.rfind ('/');
    const auto file = input.substr (slash == std::string::npos ? 0 : slash + 1);
    const auto dot = file.rfind ('.');
    const auto stem = dot == std::string::npos || dot == 0 ? file : file.substr (0, dot);
    const auto own = dot == std::string::npos || dot == 0 ? std::string() : file.substr (dot + 1);
    std::string ext = ! o.format.empty() ? o.format : isWrittenExtension (own) ? own
                                                                               : "wav";
    return stem + o.suffix + "." + ext;
}

/** --plot in a batch: the output's name with .png in place of its extension. */
std::string plotName (const std::string& output)
{
    return output.substr (0, output.rfind ('.')) + ".png";
}

/** Refuses, file by file, an output (or its picture, with --plot) that is one of the batch's inputs or
    another file's output or picture: by name (links followed) and by device and inode, before anything
    is written. Of two inputs that would write one file, the one whose name sorts later (byte by byte)
    is refused, so machines sharing a list out (--shard) refuse the same one whatever order they list
    the names in. */
void refuseCollisions (std::vector<Job>& jobs)
{
    // Files claimed so far, by name and by device and inode, each with the first job that claimed it:
    // looked up, not searched, as lists run to many thousands of files.
    struct Claims
    {
        std::unordered_map<std::string, const Job*> byPath;
        std::map<std::pair<dev_t, ino_t>, const Job*> byId;

        void add (const std::string& path, const std::optional<FileId>& id, const Job& job)
        {
            byPath.emplace (path, &job);
            if (id)
                byId.emplace (std::pair { id->device, id->inode }, &job);
        }

        const Job* find (const std::string& path, const std::optional<FileId>& id) const
        {
            if (const auto named = byPath.find (path); named != byPath.end())
                return named->second;
            if (const auto same = id ? byId.find ({ id->device, id->inode }) : byId.end(); same != byId.end())
                return same->second;
            return nullptr;
        }
    };

    Claims inputs, outputs;
    for (const auto& job : jobs)
        inputs.add (resolved (job.input), identity (job.input), job);

    std::vector<size_t> order (jobs.size());
    std::iota (order.begin(), order.end(), 0);
    std::stable_sort (order.begin(), order.end(), [&] (size_t a, size_t b) { return jobs[a].input < jobs[b].input; });

    for (const auto index : order)
    {
        auto& job = jobs[index];
        std::vector<std::pair<std::string, std::optional<FileId>>> written;
        for (const auto* file : { &job.output, &job.plot })
        {
            if (file->empty() || ! job.refusal.empty())
                continue;
            const auto path = resolved (*file);
            const auto id = identity (*file);
            if (const auto* in = inputs.find (path, id))
                job.refusal = "would write " + *file + ", which is " + (in == &job ? "itself" : "the input " + in->input)
                    + "; name another --out-dir or --suffix";
            else if (const auto* other = outputs.find (path, id))
                job.refusal = "would write " + *file + ", as " + other->input + " does; rename one of them";
            else
                written.emplace_back (path, id);
        }
        // A refused file claims nothing: the file another would write is still that one's.
        if (job.refusal.empty())
            for (const auto& [path, id] : written)
                outputs.add (path, id, job);
    }
}

/** Reads what a ready pipe holds; closes it at its end. */
void readSome (int& fd, std::string& text)
{
    char buffer[4096];
    const auto got = ::read (fd, buffer, sizeof buffer);
    if (got > 0)
    {
        text.append (buffer, (size_t) got);
        return;
    }
    if (got < 0 && errno == EINTR)
        return;
    ::close (fd);
    fd = -1;
}

class Batch
{
public:
    explicit Batch (const Options& o) : options (o) {}

    int run()
    {
        struct stat st
        {
        };
        if (::stat (options.outDir.c_str(), &st) != 0 && ::mkdir (options.outDir.c_str(), 0777) != 0)
            fail ("cannot make the folder " + options.outDir + ": " + systemCause (errno));
        else if (::stat (options.outDir.c_str(), &st) == 0 && ! S_ISDIR (st.st_mode))
            fail ("cannot write into " + options.outDir + ": it is not a folder");

        for (const auto& in : options.inputs)
        {
            Job job;
            job.input = in;
            job.output = options.outDir + (options.outDir.back() == '/' ? "" : "/") + outputName (options, in);
            if (options.plotEach)
                job.plot = plotName (job.output);
            queue.push_back (job);
        }
        // Over the whole list, so that every machine sharing it out refuses the same files.
        refuseCollisions (queue);
        const auto listed = queue.size();
        if (options.shards > 0)
            queue.erase (std::remove_if (queue.begin(), queue.end(),
                                         [&] (const Job& job) { return shardOf (job.input, options.shards) != options.shard; }),
                         queue.end());

        const int jobs = options.jobs > 0 ? options.jobs : std::min (kMaxJobs, usableProcessors());
        int failed = 0, skipped = 0, done = 0;
        size_t next = 0;

        while (next < queue.size() || ! running.empty())
        {
            while (next < queue.size() && (int) running.size() < jobs)
            {
                auto& job = queue[next++];
                if (! job.refusal.empty())
                {
                    report (job, kFailed, "zi-render: " + job.refusal + "\n");
                    ++failed;
                    ++done;
                    continue;
                }
                start (job);
                running.push_back (&job);
            }
            if (running.empty())
                continue;

            // Collect what the running ones print; a job is over when both its pipes close.
            std::vector<pollfd> fds;
            std::vector<std::pair<int*, std::string*>> pipes;
            for (auto* job : running)
                for (const auto& pipe : { std::pair { &job->out, &job->stdoutText }, std::pair { &job->err, &job->stderrText } })
                    if (*pipe.first >= 0)
                    {
                        fds.push_back ({ *pipe.first, POLLIN, 0 });
                        pipes.push_back (pipe);
                    }
            if (::poll (fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                fail ("cannot follow the renders: " + systemCause (errno));
            for (size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents != 0)
                    readSome (*pipes[i].first, *pipes[i].second);

            for (auto it = running.begin(); it != running.end();)
            {
                auto* job = *it;
                if (job->out >= 0 || job->err >= 0)
                {
                    ++it;
                    continue;
                }
                int status = 0;
                while (::waitpid (job->pid, &status, 0) < 0 && errno == EINTR)
                {
                }
                cleanup::forgetChild (job->pid);
                const int code = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
                failed += code != 0 && code != kSkippedRender ? 1 : 0;
                skipped += code == kSkippedRender ? 1 : 0;
                ++done;
                report (*job, code, job->stderrText);
                it = running.erase (it);
            }
        }

        const auto shard = options.shards > 0 ? std::to_string (options.shard) + "/" + std::to_string (options.shards) : std::string();
        const int rendered = done - failed - skipped;
        console::reportLine (std::to_string (done) + " file" + (done == 1 ? "" : "s")
                                 + (shard.empty() ? "" : " (shard " + shard + " of " + std::to_string (listed) + " listed)") + ": "
                                 + std::to_string (rendered) + " rendered, " + std::to_string (skipped) + " skipped, "
                                 + std::to_string (failed) + " failed; " + std::to_string (jobs) + " at a time",
                             options.json);
        if (options.json)
        {
            json::Object batch;
            batch.integer ("files", done)
                .integer ("listed", (std::int64_t) listed)
                .raw ("shard", shard.empty() ? "null" : json::string (shard))
                .integer ("rendered", rendered)
                .integer ("skipped", skipped)
                .integer ("failed", failed)
                .integer ("jobs", jobs);
            console::reportLine (json::Object().raw ("batch", batch.str()).str(), false);
        }
        return failed > 0 ? kFailed : kDone;
    }

private:
    /** Forks a render of the job's file: the child has the parsed options already, so nothing of the
        user's command line is passed on, and this process never starts the framework itself. */
    void start (Job& job)
    {
        int out[2], err[2];
        if (::pipe2 (out, O_CLOEXEC) != 0 || ::pipe2 (err, O_CLOEXEC) != 0)
            fail ("cannot start a render: " + systemCause (errno));

        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0)
            fail ("cannot start a render: " + systemCause (errno));

        if (pid == 0)
        {
            // A batch killed outright (SIGKILL, which it cannot pass on) ends its renders too, each
            // removing its temporary file, rather than leaving them to write outputs nobody waits for.
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::raise (SIGTERM);
            cleanup::forgetAllChildren();
            for (auto* other : running)
            {
                ::close (other->out);
                ::close (other->err);
            }
            ::close (out[0]);
            ::close (err[0]);
            const int null = ::open ("/dev/null", O_RDONLY);
            ::dup2 (null, STDIN_FILENO);
            ::dup2 (out[1], STDOUT_FILENO);
            ::dup2 (err[1], console::messagesFd());
            ::close (null);
            ::close (out[1]);
            ::close (err[1]);

            Options one = options;
            one.outDir.clear();
            one.inputs.clear();
            one.input = job.input;
            one.output = job.output;
            one.plot = job.plot;
            one.plotEach = false;
            int status = kFailed;
            try
            {
                // With --plot, a complete render whose picture is missing is rendered again, so that it has one.
                const bool done = options.skipExisting && isCompleteRender (job.output, job.input) && (job.plot.empty() || identity (job.plot));
                status = done ? kSkippedRender : renderFile (one, true);
            }
            catch (const Error& e)
            {
                console::error (e.what());
                status = e.status;
            }
            catch (const std::exception& e)
            {
                console::error (std::string ("internal error: ") + e.what());
            }
            catch (...)
            {
                console::error ("internal error");
            }
            ::_exit (status);
        }

        ::close (out[1]);
        ::close (err[1]);
        job.pid = pid;
        job.out = out[0];
        job.err = err[0];
        cleanup::addChild (pid);
    }

    /** The file's line as it finishes: its summary (or its JSON object), or its errors, each naming it. */
    void report (const Job& job, int code, const std::string& errors) const
    {
        std::string firstError;
        for (size_t start = 0; start < errors.size();)
        {
            auto end = errors.find ('\n', start);
            if (end == std::string::npos)
                end = errors.size();
            auto line = errors.substr (start, end - start);
            start = end + 1;
            if (line.empty())
                continue;
            if (line.rfind ("zi-render: ", 0) == 0)
                line = line.substr (11);
            console::error (job.input + ": " + line);
            if (firstError.empty() && line.rfind ("warning: ", 0) != 0)
                firstError = line;
        }

        if (code == kSkippedRender)
        {
            console::reportLine (options.json ? json::Object().text ("input", job.input).text ("output", job.output).boolean ("skipped", true).str()
                                              : job.input + " -> " + job.output + ": skipped, a complete render is there",
                                 false);
        }
        else if (code == 0)
        {
            auto text = job.stdoutText;
            while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            console::reportLine (options.json ? text : job.input + " -> " + job.output + ": " + text, false);
        }
        else
        {
            if (code > 128)
            {
                firstError = "ended by signal " + std::to_string (code - 128);
                console::error (job.input + ": " + firstError);
            }
            // With --json, a failed file has its object too, so a reader of standard output alone
            // sees every file.
            if (options.json)
                console::reportLine (json::Object().text ("input", job.input).text ("output", job.output).text ("failed", firstError).str(),
                                     false);
        }
    }

    const Options& options;
    std::vector<Job> queue;
    std::vector<Job*> running;
};
} // namespace

int runBatch (const Options& options)
{
    return Batch (options).run();
}
} // namespace render
