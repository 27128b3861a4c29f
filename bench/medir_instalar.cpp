// Installs a 256 MiB package from a local HTTP server into temporary plug-in folders and
// compares wall time and peak memory with `curl -o` + `sha256sum` + `unzip` of the same file.
//
//   medir_instalar <work folder> [runs]
#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "instalar/descarga.h"
#include "instalar/instalar.h"

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

namespace {

// Everything below reads, writes and serves in whole 1 MiB units, and the sizes of the test files
// are given as multiples of it.
constexpr size_t kMiB = 1 << 20;

// Incompressible bytes, as a real plug-in binary is for the most part after compression.
void aleatorio(const fs::path& ruta, size_t bytes, uint64_t semilla) {
  fs::create_directories(ruta.parent_path());
  std::ofstream f(ruta, std::ios::binary);
  std::vector<uint64_t> bloque(kMiB / 8);
  // The seed is spread by multiplication so that seeds 1, 2 and 3 start the generator from
  // different states. The shifts 13, 7 and 17 below make one xorshift step per 64-bit word, and
  // the state carries over from block to block, so each MiB continues the sequence instead of
  // restarting it.
  uint64_t x = semilla * 0x9E3779B97F4A7C15ull + 1;
  // Only whole 1 MiB blocks are written, so a size that is not a multiple of kMiB is rounded up to
  // the next MiB. Every call here passes a multiple.
  for (size_t hecho = 0; hecho < bytes; hecho += kMiB) {
    for (auto& v : bloque) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    f.write(reinterpret_cast<const char*>(bloque.data()), static_cast<std::streamsize>(kMiB));
  }
}

// Computes the hex SHA-256 of a file, reading it in 1 MiB pieces so the package is never held in
// memory whole. The result is 64 lowercase hex digits, the form passed to `instalar` as the
// expected digest.
std::string sha256_de(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
  std::vector<char> b(kMiB);
  // The gcount test keeps the last short read: when less than 1 MiB remains, read() fails but
  // gcount() still holds how many bytes arrived.
  while (f.read(b.data(), static_cast<std::streamsize>(b.size())) || f.gcount() > 0) {
    EVP_DigestUpdate(c, b.data(), static_cast<size_t>(f.gcount()));
  }
  unsigned char h[32];
  unsigned n = 0;
  EVP_DigestFinal_ex(c, h, &n);
  EVP_MD_CTX_free(c);
  std::string t;
  char hex[3];
  for (unsigned i = 0; i < n; ++i) {
    // Three bytes of buffer hold two hex digits plus the terminator that snprintf writes.
    snprintf(hex, sizeof hex, "%02x", h[i]);
    t += hex;
  }
  return t;
}

// Serves the file from a child process, so that its memory never counts against either side.
pid_t servir(const fs::path& archivo, int& puerto) {
  // The pipe carries the port from the child to the parent. The child binds first and then writes
  // the port, and the parent's read blocks until that happens, so the address is already bound
  // before any measured job connects.
  int tubo[2];
  if (pipe(tubo) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(tubo[0]);
    int fd = open(archivo.c_str(), O_RDONLY);
    size_t largo = fs::file_size(archivo);
    httplib::Server s;
    s.Get("/paquete.zip", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(largo, "application/zip",
                               [fd](size_t desde, size_t n, httplib::DataSink& sink) {
                                 // Each call reads at most 4 MiB at offset `desde` with pread, so
                                 // the server never holds the whole package and no file position
                                 // is shared between calls.
                                 std::vector<char> b(std::min(n, 4 * kMiB));
                                 ssize_t r = pread(fd, b.data(), b.size(), static_cast<off_t>(desde));
                                 // A failed or empty read returns false, which ends the response.
                                 if (r <= 0) return false;
                                 sink.write(b.data(), static_cast<size_t>(r));
                                 return true;
                               });
    });
    int p = s.bind_to_any_port("127.0.0.1");
    if (write(tubo[1], &p, sizeof p) != sizeof p) _exit(1);
    close(tubo[1]);
    s.listen_after_bind();
    // _exit skips the atexit handlers and static destructors the child inherited from the parent
    // through fork.
    _exit(0);
  }
  close(tubo[1]);
  if (read(tubo[0], &puerto, sizeof puerto) != sizeof puerto) std::exit(1);
  close(tubo[0]);
  return pid;
}

// One run: the wall time in seconds, the child's peak resident size in KiB as wait4 reports it,
// and whether the child exited with status 0.
struct Medida {
  double segundos = 0;
  long pico_kib = 0;
  bool ok = false;
};

template <class F>
Medida medir(F&& trabajo) {
  // The clock starts before fork, so process creation counts in the wall time of both sides alike.
  auto inicio = Reloj::now();
  pid_t pid = fork();
  // The job runs only in the child, so the memory peak is that process's own, and nothing the job
  // allocates stays behind in the benchmark process.
  if (pid == 0) _exit(trabajo() ? 0 : 1);
  int estado = 0;
  rusage uso{};
  wait4(pid, &estado, 0, &uso);
  Medida m;
  m.segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
  m.pico_kib = uso.ru_maxrss;
  // A job that is killed by a signal or returns false counts as a failed run.
  m.ok = WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
  return m;
}

// Takes the median by wall time and the worst by memory. With times 3.4, 2.9 and 3.1 s, the sorted
// middle value, 3.1 s, is kept; its peak is replaced by the highest peak of all runs, and ok holds
// only if every run succeeded. With an even count the upper middle is taken, for example index 2
// of 4.
Medida mediana(std::vector<Medida> v) {
  std::sort(v.begin(), v.end(), [](const Medida& a, const Medida& b) { return a.segundos < b.segundos; });
  Medida m = v[v.size() / 2];
  for (const auto& x : v) m.pico_kib = std::max(m.pico_kib, x.pico_kib);
  for (const auto& x : v) m.ok = m.ok && x.ok;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <work folder> [runs]\n", argv[0]);
    return 2;
  }
  const fs::path taller = fs::absolute(argv[1]);
  // A missing count gives 3 runs; anything atoi reads as zero or less, plain text included, gives
  // 1.
  const int veces = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  fs::remove_all(taller);
  fs::create_directories(taller / "arbol");

  // A few large items: a VST3 bundle with two big files and a CLAP file, 256 MiB in all.
  aleatorio(taller / "arbol" / "Eco.vst3" / "Contents" / "x86_64-linux" / "Eco.so", 128 * kMiB, 1);
  aleatorio(taller / "arbol" / "Eco.vst3" / "Contents" / "Resources" / "muestras.bin", 32 * kMiB, 2);
  std::ofstream(taller / "arbol" / "Eco.vst3" / "Contents" / "Resources" / "moduleinfo.json")
      << "{\"Version\": \"1.0.0\"}";
  aleatorio(taller / "arbol" / "Eco.clap", 96 * kMiB, 3);
  const fs::path paquete = taller / "paquete.zip";
  // Level 1 compression is used: the random contents barely shrink, so the package stays close to
  // the 256 MiB of its files.
  if (std::system(("cd '" + (taller / "arbol").string() + "' && zip -q -1 -r '" + paquete.string() +
                   "' Eco.vst3 Eco.clap")
                      .c_str()) != 0) {
    std::fprintf(stderr, "zip failed\n");
    return 1;
  }
  // Only the zip is used from here on.
  fs::remove_all(taller / "arbol");
  const auto largo = fs::file_size(paquete);
  const std::string huella = sha256_de(paquete);

  int puerto = 0;
  pid_t servidor = servir(paquete, puerto);
  const std::string url = "http://127.0.0.1:" + std::to_string(puerto) + "/paquete.zip";

  std::vector<Medida> hub, base;
  for (int i = 0; i < veces; ++i) {
    const fs::path h = taller / "hub", b = taller / "base";
    fs::remove_all(h);
    fs::remove_all(b);
    fs::create_directories(h / "tmp");
    fs::create_directories(b);
    // Flushes the dirty pages written by the previous step so that their writeback does not fall
    // inside the next timed run.
    sync();
    hub.push_back(medir([&] {
      // Set inside the forked child, so only this run's temporary files go under the hub folder.
      setenv("TMPDIR", (h / "tmp").c_str(), 1);
      vantrel::Ajustes a;
      a.carpeta_vst3 = h / "vst3";
      a.carpeta_clap = h / "clap";
      a.elevacion = vantrel::Elevacion::Directo;
      if (std::getenv("VANTREL_MEDIR_FASES")) {  // where the time goes, phase by phase
        auto t0 = Reloj::now();
        auto p = vantrel::descargar(url);
        auto t1 = Reloj::now();
        auto r = vantrel::instalar_paquete(a, {}, p->datos());
        auto t2 = Reloj::now();
        std::fprintf(stderr, "  phases: download+digest %.3f s, unpack+place %.3f s\n",
                     std::chrono::duration<double>(t1 - t0).count(),
                     std::chrono::duration<double>(t2 - t1).count());
        return r.ok();
      }
      // The normal path checks the download against the digest and the size computed above.
      auto r = vantrel::instalar(a, {}, url, huella, largo);
      if (!r) std::fprintf(stderr, "instalar: %s\n", r.fallo().c_str());
      // Success also needs two installed items, which matches the VST3 bundle and the CLAP file in
      // the package.
      return r.ok() && (*r)["instalados"].size() == 2;
    }));
    sync();
    base.push_back(medir([&] {
      std::string orden = "cd '" + b.string() + "' && curl -s -o p.zip '" + url +
                          "' && sha256sum p.zip >/dev/null && unzip -q p.zip -d x";
      // execl replaces the child, so the shell's exit status becomes the run's status; `return
      // false` runs only if execl itself fails.
      execl("/bin/sh", "sh", "-c", orden.c_str(), static_cast<char*>(nullptr));
      return false;
    }));
  }
  kill(servidor, SIGTERM);
  waitpid(servidor, nullptr, 0);

  Medida mh = mediana(hub), mb = mediana(base);
  const double mib = static_cast<double>(largo) / kMiB;
  std::printf("package: %.1f MiB, %d runs each, median wall time, highest peak RSS\n", mib, veces);
  std::printf("  %-34s %7.3f s  %8.1f MiB  %s\n", "hub instalar (download..placement)", mh.segundos,
              mh.pico_kib / 1024.0, mh.ok ? "ok" : "FAILED");
  std::printf("  %-34s %7.3f s  %8.1f MiB  %s\n", "curl -o + sha256sum + unzip", mb.segundos,
              mb.pico_kib / 1024.0, mb.ok ? "ok" : "FAILED");
  const bool rapido = mh.segundos < mb.segundos;
  // Memory target: the peak must stay within the package size plus 64 MiB, for example 256.0 + 64
  // = 320 MiB.
  const bool memoria = mh.pico_kib / 1024.0 <= mib + 64;
  std::printf("  time ratio hub/baseline: %.2f (target < 1: %s)\n", mh.segundos / mb.segundos,
              rapido ? "met" : "NOT met");
  std::printf("  peak memory: %.1f MiB, limit package + 64 MiB = %.1f MiB (%s)\n", mh.pico_kib / 1024.0,
              mib + 64, memoria ? "met" : "NOT met");
  fs::remove_all(taller);
  // The exit status depends only on whether both jobs succeeded; the time and memory targets are
  // printed but not enforced.
  return mh.ok && mb.ok ? 0 : 1;
}
