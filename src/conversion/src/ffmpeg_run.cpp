// One FFmpeg run: the child started, its two pipes read beside the command,
// its exit awaited, then the readers' outcomes collected.
#include "ffmpeg_run.hpp"

#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "child_process.hpp"
#include "webframe/runtime.hpp"

namespace pelmo::conversion {

namespace asio = boost::asio;
using asio::use_awaitable;

namespace {

// The outcome of a task that runs beside the command, received once.
template <class... Values>
using ResultChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr, Values...)>;

struct Readers {
  std::shared_ptr<ResultChannel<std::vector<std::string>>> stderr_done;
  std::shared_ptr<ResultChannel<>> stdout_done;
};

// Both readers run beside the command from here on; each hands its outcome
// over through its own channel, which outlives the command if need be.
Readers start_readers(const asio::any_io_executor& executor, Child& child, FfmpegRunOptions options) {
  Readers readers{std::make_shared<ResultChannel<std::vector<std::string>>>(executor, 1),
                  std::make_shared<ResultChannel<>>(executor, 1)};
  asio::co_spawn(executor,
                 read_ffmpeg_stderr(child.err.release(), std::move(options.on_error_line), options.rewrite_line,
                                    options.print_lines),
                 [done = readers.stderr_done](std::exception_ptr e, std::vector<std::string> lines) {
                   done->try_send(boost::system::error_code{}, e, std::move(lines));
                 });
  auto stdout_reader =
      options.on_output ? read_ffmpeg_output_bytes(child.out.release(), std::move(options.on_output))
                        : read_ffmpeg_stdout(child.out.release(), std::move(options.rewrite_line), options.print_lines);
  asio::co_spawn(executor, std::move(stdout_reader), [done = readers.stdout_done](std::exception_ptr e) {
    done->try_send(boost::system::error_code{}, e);
  });
  return readers;
}

// The kept standard-error lines once both readers have ended.
asio::awaitable<webframe::Result<std::vector<std::string>>> collect_error_lines(Readers& readers) {
  auto [recv_ec, stderr_failure, lines] =
      co_await readers.stderr_done->async_receive(asio::as_tuple(use_awaitable));
  if (recv_ec || stderr_failure) {
    co_return webframe::Error{"Failed to read stderr: " +
                              (stderr_failure
                                   ? webframe::task_failure_text("task read_ffmpeg_stderr failed", stderr_failure)
                                   : recv_ec.message())};
  }
  // The standard-output reader's outcome is not looked at, only its end.
  co_await readers.stdout_done->async_receive(asio::as_tuple(use_awaitable));
  co_return std::move(lines);
}

}  // namespace

asio::awaitable<webframe::Result<FfmpegExit>> run_ffmpeg(std::string ffmpeg, std::vector<std::string> args) {
  FfmpegRunOptions options;
  co_return co_await run_ffmpeg(std::move(ffmpeg), std::move(args), std::move(options));
}

asio::awaitable<webframe::Result<FfmpegExit>> run_ffmpeg(std::string ffmpeg, std::vector<std::string> args,
                                                 FfmpegRunOptions options) {
  auto child = start_child(ffmpeg, args, options.working_dir);
  if (!child) co_return webframe::Error{"Failed to execute FFmpeg: " + child.error().text};
  Readers readers = start_readers(co_await asio::this_coro::executor, *child, std::move(options));

  auto code = co_await wait_for_exit(child->pid);
  if (!code) co_return webframe::Error{"Failed to wait for FFmpeg: " + code.error().text};
  auto lines = co_await collect_error_lines(readers);
  if (!lines) co_return std::move(lines).error();
  co_return FfmpegExit{*code, std::move(*lines)};
}

}  // namespace pelmo::conversion
