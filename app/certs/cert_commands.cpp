// Certificate inspection: the summary of a CA file or of a client certificate entry.

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "core/transport/certificates.hpp"

namespace molvek_lib::certs {

Answer cert_inspect_ca(Call& call) {
  auto path = commands::text_arg(call, "path");
  if (!path) return path.error();
  return commands::cert_result(molvek::transport::inspect_ca_file(*path));
}

Answer cert_inspect_client(Call& call) {
  auto cert = commands::decode_arg<molvek::transport::ClientCert>(call, "cert", &molvek::transport::read_client_cert);
  if (!cert) return cert.error();
  return commands::cert_result(molvek::transport::load_client_cert(*cert));
}

}  // namespace molvek_lib::certs
