#include "instalar/desempaquetar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "instalar/formatos.h"
#include "plataforma/plataforma.h"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

std::string texto_de_error(int codigo) { return std::error_code(codigo, std::system_category()).message(); }

std::string texto_de_zip(int codigo) {
  zip_error_t e;
  zip_error_init_with_code(&e, codigo);
  std::string texto = zip_error_strerror(&e);
  zip_error_fini(&e);
  return texto;
}

uint16_t u16(std::span<const unsigned char> b, size_t i) {
  return static_cast<uint16_t>(b[i] | (b[i + 1] << 8));
}
uint32_t u32(std::span<const unsigned char> b, size_t i) {
  return static_cast<uint32_t>(u16(b, i)) | (static_cast<uint32_t>(u16(b, i + 2)) << 16);
}
uint64_t u64(std::span<const unsigned char> b, size_t i) {
  return static_cast<uint64_t>(u32(b, i)) | (static_cast<uint64_t>(u32(b, i + 4)) << 32);
}

// The entry names exactly as the central directory stores them. libzip turns an embedded NUL
// into a space, so a name holding NUL can only be recognised here. None when the directory
// cannot be walked (libzip then has the last word on the archive).
std::optional<std::vector<std::string>> nombres_crudos(std::span<const unsigned char> b) {
  if (b.size() < 22) return std::nullopt;
  size_t fin = b.size() - 22;
  size_t limite = fin > 0xFFFF ? fin - 0xFFFF : 0;
  std::optional<size_t> eocd;
  for (size_t i = fin + 1; i-- > limite;) {
    if (u32(b, i) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (!eocd) return std::nullopt;
  uint64_t cuantas = u16(b, *eocd + 10);
  uint64_t tamano = u32(b, *eocd + 12);
  uint64_t inicio = u32(b, *eocd + 16);
  if (*eocd >= 20 && u32(b, *eocd - 20) == 0x07064b50) {
    uint64_t registro = u64(b, *eocd - 20 + 8);
    if (registro > b.size() || b.size() - registro < 56 || u32(b, registro) != 0x06064b50) {
      return std::nullopt;
    }
    cuantas = u64(b, registro + 32);
    tamano = u64(b, registro + 40);
    inicio = u64(b, registro + 48);
  } else if (inicio + tamano != *eocd && tamano <= *eocd) {
    inicio = *eocd - tamano;  // data in front of the archive (a self-extractor stub)
  }
  std::vector<std::string> nombres;
  uint64_t pos = inicio;
  for (uint64_t n = 0; n < cuantas; ++n) {
    if (pos > b.size() || b.size() - pos < 46 || u32(b, pos) != 0x02014b50) return std::nullopt;
    size_t largo = u16(b, pos + 28);
    size_t total = 46 + largo + u16(b, pos + 30) + u16(b, pos + 32);
    if (b.size() - pos < total) return std::nullopt;
    nombres.emplace_back(reinterpret_cast<const char*>(b.data() + pos + 46), largo);
    pos += total;
  }
  return nombres;
}

struct Archivo {
  int fd = -1;
  ~Archivo() {
    if (fd >= 0) ::close(fd);
  }
};

// Streams one entry into a new regular file. A partial file never stays behind.
Resultado<Vacio> extraer(zip_file_t* entrada, const fs::path& destino, std::optional<uint64_t> declarado,
                         std::vector<char>& bloque) {
  std::error_code ec;
  fs::create_directories(destino.parent_path(), ec);
  if (ec) return Fallo{ec.message() + " (" + texto_de_ruta(destino.parent_path()) + ")"};
  // Replaces a file of that name; O_NOFOLLOW so that nothing is written through a link.
  Archivo f;
  f.fd = ::open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (f.fd < 0) return Fallo{texto_de_error(errno) + " (" + texto_de_ruta(destino) + ")"};
  auto fallar = [&](std::string texto) -> Resultado<Vacio> {
    ::close(f.fd);
    f.fd = -1;
    ::unlink(destino.c_str());
    return Fallo{std::move(texto)};
  };
  uint64_t escritos = 0;
  for (;;) {
    zip_int64_t n = zip_fread(entrada, bloque.data(), bloque.size());
    if (n < 0) return fallar(zip_file_strerror(entrada));
    if (n == 0) break;
    escritos += static_cast<uint64_t>(n);
    // libzip does not hold an entry to its declared size: a bomb would fill the disk.
    if (declarado && escritos > *declarado) {
      return fallar(texto_de_zip(ZIP_ER_INCONS) + ": " + texto_de_ruta(destino.filename()) +
                    " is larger than declared");
    }
    for (zip_int64_t hecho = 0; hecho < n;) {
      ssize_t w = ::write(f.fd, bloque.data() + hecho, static_cast<size_t>(n - hecho));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fallar(texto_de_error(errno) + " (" + texto_de_ruta(destino) + ")");
      }
      hecho += w;
    }
  }
  if (declarado && escritos != *declarado) {
    return fallar(texto_de_zip(ZIP_ER_INCONS) + ": " + texto_de_ruta(destino.filename()) +
                  " is shorter than declared");
  }
  int r = ::close(f.fd);
  f.fd = -1;
  if (r != 0) {
    int e = errno;
    ::unlink(destino.c_str());
    return Fallo{texto_de_error(e) + " (" + texto_de_ruta(destino) + ")"};
  }
  return Vacio{};
}

std::string clave_de_item(const std::string& item) {
  auto punto = item.rfind('.');
  std::string clave = punto == std::string::npos ? item : item.substr(punto + 1);
  std::transform(clave.begin(), clave.end(), clave.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return clave;
}

}  // namespace

std::optional<NombreSeguro> nombre_seguro(std::string_view crudo) {
  if (crudo.find('\0') != std::string_view::npos) return std::nullopt;
  if (!crudo.empty() && (crudo.front() == '/' || crudo.front() == '\\')) return std::nullopt;
  if (crudo.size() >= 2 && crudo[1] == ':' &&
      ((crudo[0] >= 'A' && crudo[0] <= 'Z') || (crudo[0] >= 'a' && crudo[0] <= 'z'))) {
    return std::nullopt;
  }
  NombreSeguro s;
  bool primera = true;
  bool punto_inicial = false;
  size_t i = 0;
  while (i <= crudo.size()) {
    size_t j = crudo.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = crudo.size();
    std::string_view parte = crudo.substr(i, j - i);
    if (primera && parte == ".") punto_inicial = true;
    primera = false;
    if (parte == "..") {
      if (s.componentes.empty()) return std::nullopt;
      s.componentes.pop_back();
    } else if (!parte.empty() && parte != ".") {
      s.componentes.emplace_back(parte);
    }
    i = j + 1;
  }
  if (s.componentes.empty()) return std::nullopt;
  // A leading "." is an item of its own (without a format), as the path reader sees it.
  s.item = punto_inicial ? "." : s.componentes.front();
  return s;
}

fs::path carpeta_de_extraccion() {
  return plataforma::carpeta_temporal() / ("vantrel-" + std::to_string(plataforma::id_proceso()));
}

Resultado<Vacio> preparar_carpeta(const fs::path& carpeta) {
  std::error_code ec;
  fs::remove_all(carpeta, ec);
  fs::create_directories(carpeta.parent_path(), ec);
  // A plain mkdir, never "exists already is fine": in a shared temporary folder somebody else's
  // folder of that name must not receive what the administrator script later copies.
  if (::mkdir(carpeta.c_str(), 0700) != 0) {
    return Fallo{"no se pudo preparar una carpeta temporal: " + texto_de_error(errno)};
  }
  return Vacio{};
}

Resultado<Desempaquetado> desempaquetar(const Ajustes& ajustes, std::span<const unsigned char> paquete,
                                        const fs::path& carpeta) {
  // libzip takes zero bytes for a new, empty archive; a download of nothing is no package.
  if (paquete.empty()) return Fallo{"el paquete no se pudo abrir: " + texto_de_zip(ZIP_ER_NOZIP)};
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* fuente = zip_source_buffer_create(paquete.data(), paquete.size(), 0, &error);
  zip_t* zip = fuente ? zip_open_from_source(fuente, ZIP_CHECKCONS | ZIP_RDONLY, &error) : nullptr;
  if (!zip) {
    std::string texto = zip_error_strerror(&error);
    if (fuente) zip_source_free(fuente);
    zip_error_fini(&error);
    return Fallo{"el paquete no se pudo abrir: " + texto};
  }
  zip_error_fini(&error);
  std::unique_ptr<zip_t, decltype(&zip_discard)> archivo(zip, zip_discard);

  const zip_int64_t cuantas = zip_get_num_entries(zip, 0);
  auto crudos = nombres_crudos(paquete);
  if (crudos && crudos->size() != static_cast<size_t>(cuantas)) crudos.reset();

  Desempaquetado d;
  std::vector<char> bloque(1 << 20);
  for (zip_int64_t i = 0; i < cuantas; ++i) {
    const auto indice = static_cast<zip_uint64_t>(i);
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entrada(zip_fopen_index(zip, indice, 0),
                                                               zip_fclose);
    if (!entrada) return Fallo{zip_strerror(zip)};
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, indice, 0, &st) != 0) return Fallo{zip_strerror(zip)};
    // Stored and deflated entries only: what every build of the hub can read.
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
        st.comp_method != ZIP_CM_DEFLATE) {
      return Fallo{texto_de_zip(ZIP_ER_COMPNOTSUPP)};
    }
    const char* leido = zip_get_name(zip, indice, 0);
    if (!leido) return Fallo{zip_strerror(zip)};
    std::string nombre = leido;
    if (crudos && (*crudos)[indice].find('\0') != std::string::npos) continue;
    auto seguro = nombre_seguro(nombre);
    if (!seguro) continue;

    std::string clave = clave_de_item(seguro->item);
    if (!carpeta_de_formato(ajustes, clave)) {
      if (std::find(d.omitidos.begin(), d.omitidos.end(), seguro->item) == d.omitidos.end()) {
        d.omitidos.push_back(seguro->item);
      }
      continue;
    }
    fs::path destino = carpeta;
    for (const auto& c : seguro->componentes) destino /= c;
    if (nombre.back() == '/' || nombre.back() == '\\') {
      std::error_code ec;
      fs::create_directories(destino, ec);
      if (ec) return Fallo{ec.message() + " (" + texto_de_ruta(destino) + ")"};
    } else {
      // A symbolic-link entry becomes a plain file holding the link's text: nothing extracted
      // may point outside the extraction folder.
      std::optional<uint64_t> declarado;
      if (st.valid & ZIP_STAT_SIZE) declarado = st.size;
      auto r = extraer(entrada.get(), destino, declarado, bloque);
      if (!r) return Fallo{r.fallo()};
    }
    bool visto = std::any_of(d.items.begin(), d.items.end(),
                             [&](const auto& par) { return par.first == seguro->item; });
    if (!visto) d.items.emplace_back(seguro->item, clave);
  }
  return d;
}

std::vector<Colocacion> plan_de_colocacion(const Ajustes& ajustes, const Desempaquetado& d,
                                           const fs::path& carpeta) {
  std::vector<Colocacion> plan;
  for (const auto& [item, clave] : d.items) {
    auto sistema = carpeta_de_formato(ajustes, clave);
    if (!sistema) continue;
    plan.push_back({carpeta / item, *sistema, *sistema / item});
  }
  return plan;
}

}  // namespace vantrel
