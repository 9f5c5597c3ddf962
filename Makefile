# The README's two commands are `make demo` and `make test`; each does
# its own setup on a fresh machine.
RLIB := build/Rlib
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: setup native install test demo sanitize check bench fuzz valgrind soak test-windows test-portable format format-check

setup:
	@bash tools/setup

native: setup
	@mkdir -p build
	@cmake -S tests/native -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/cmake.log 2>&1 || \
	  (mkdir -p build && cmake -S tests/native -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo)
	@cmake --build build/native -j$(JOBS) -- --no-print-directory -s

install: setup
	@mkdir -p build $(RLIB)
	@MAKEFLAGS=-j$(JOBS) R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.warn R CMD INSTALL --no-docs --no-multiarch \
	  --library=$(RLIB) . >build/install.log 2>&1 || (cat build/install.log; exit 1)
	@grep -E 'warning:' build/install.log || true
	@R_LIBS=$(CURDIR)/$(RLIB) MAKEFLAGS=-j$(JOBS) R CMD INSTALL --preclean --no-docs --no-multiarch \
	  --library=$(RLIB) tests/client >build/install-client.log 2>&1 || (cat build/install-client.log; exit 1)

test: native install
	@bash tools/check-r-def
	@bash tools/run-tests

demo: install
	@Rscript --vanilla demo/demo.R $(RLIB)

sanitize: setup
	@bash tools/sanitize
	@bash tools/sanitize-r

# A long fuzz of every routine; SEED and CALLS may be set.
fuzz: install
	@Rscript --vanilla tests/fuzz/fuzz.R $(RLIB) $${SEED:-1} $${CALLS:-200000}

valgrind: install
	@bash tools/valgrind

check: install
	@bash tools/check

# The sources as .clang-format has them: format applies it, format-check
# fails on any difference.
format: setup
	@bash tools/format

format-check: setup
	@bash tools/format --check

bench: install
	@Rscript --vanilla bench/run.R $(RLIB)

# Memory over many rounds of callbacks and waits (also part of bench).
soak: install
	@Rscript --vanilla bench/run.R $(RLIB) soak

# The library cross-built for Windows; what needs no live R runs under wine.
test-windows:
	@bash tools/test-windows

# Built with every Linux-only path off, as on other POSIX systems.
test-portable: setup
	@bash tools/test-portable
