/*
 * Writes a dispatch payload to a temporary file and renames it into place only once its bytes are
 * complete and synced, so a reader of the destination never meets a partial payload. The stream
 * feeds the sink, which writes to the temporary file's descriptor and hashes as it goes.
 */
#include "recurrence/builder_bridge/helicity_dispatch_publisher.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "kolvex/writer.hpp"
#include "recurrence/builder_bridge/publication_files.hpp"
#include "recurrence/direct_helicity_dispatch/dispatch_failure.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch_payload.hpp"

namespace trindle::builder_bridge {
namespace helicity_dispatch_publisher {
namespace {

namespace fs = std::filesystem;

// Applied with fchmod, which ignores the process umask.
constexpr mode_t kDispatchFileMode = 0644;

// The destination's existing directory ("." for a bare file name).
fs::path dispatch_destination_directory(const fs::path& destination) {
  try {
    // Any TrindleError from the lookup is reworded as a missing directory.
    return kolvex_destination_directory(destination);
  } catch (const TrindleError&) {
    fs::path directory = destination.parent_path();
    if (directory.empty()) directory = ".";
    fail_helicity_dispatch("destination directory does not exist: {}", display_path(directory));
  }
}

}  // namespace
}  // namespace helicity_dispatch_publisher

HelicityDispatchPublication publish_helicity_dispatch_payload(const std::filesystem::path& destination,
                                                              const RecurrenceHelicityDispatch& dispatch) {
  using namespace helicity_dispatch_publisher;
  const std::filesystem::path directory = dispatch_destination_directory(destination);
  // Owns the file until `published()`, so a failure before that removes it.
  PublicationTempFile temp(kolvex_create_temp_file(destination, directory));
  HelicityDispatchSink sink(temp.fd());
  HelicityDispatchStream stream(sink);
  stream_helicity_dispatch_payload(stream, dispatch);
  // Buffered bytes must reach the descriptor before fsync, which cannot see them.
  if (const int error = sink.flush(); error != 0) {
    fail(ErrorKind::Artifact, "could not flush recurrence helicity dispatch {}: {}", display_path(temp.path()),
         helicity_dispatch_sink_error_text(error));
  }
  if (::fchmod(temp.fd(), kDispatchFileMode) != 0) {
    // Saved at once, since building the message may overwrite errno.
    const int error = errno;
    fail(ErrorKind::Artifact, "could not set recurrence helicity dispatch permissions {}: {}",
         display_path(temp.path()), os_error_text(error));
  }
  // A signal may interrupt the sync; only EINTR is retried.
  while (::fsync(temp.fd()) != 0) {
    const int error = errno;
    if (error != EINTR) {
      fail(ErrorKind::Artifact, "could not sync recurrence helicity dispatch {}: {}", display_path(temp.path()),
           os_error_text(error));
    }
  }
  const HelicityDispatchPublication publication{stream.length(), sink.finish_digest()};
  temp.close();
  if (const int error = rename_no_replace(temp.path(), destination); error != 0) {
    if (error == EEXIST) {
      fail(ErrorKind::InvalidArgument, "recurrence helicity-dispatch destination already exists: {}",
           display_path(destination));
    }
    fail(ErrorKind::Artifact, "could not atomically publish recurrence helicity dispatch {}: {}",
         display_path(destination), os_error_text(error));
  }
  // The temporary name is gone after the rename. Released before the directory sync, which may
  // still fail and must leave the published file in place.
  temp.published();
  // Makes the new directory entry itself durable.
  kolvex_sync_directory(directory);
  return publication;
}

}  // namespace trindle::builder_bridge
