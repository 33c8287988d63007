# Front door. Every target first makes sure the Debian packages are there.
BUILD   := build
CROSS   := $(BUILD)/cross
PREFIX  := $(abspath $(BUILD))/wine
WINEENV := WINEPREFIX=$(PREFIX) WINEDEBUG=-all

# Jobs at once: one per core, but no more than the free memory holds at
# 1 GB a job. A compiler peaks at 1.1 GB for the one unit with Boost.Beast
# (host/serve/server.cpp), at most 0.8 GB for the others and 0.25 GB for
# half of them (scripts/compile_memory.py measures them). JOBS=N says otherwise.
ifndef JOBS
JOBS := $(shell awk -v cores=$$(nproc) '/^MemAvailable:/ { j = int($$2 / 1048576); print j < 1 ? 1 : j < cores ? j : cores }' /proc/meminfo)
endif

.PHONY: all setup configure wine-up test lint format fuzz art demo docs golden clean

all: configure
	cmake --build $(CROSS) -j $(JOBS)

setup:
	@bash scripts/setup.sh

configure: setup
	@test -f $(CROSS)/build.ninja || cmake -S . -B $(CROSS) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-mingw-i686.cmake \
	  -DWINE_PREFIX=$(PREFIX)

# One Wine prefix for the whole build, made once before any test runs.
$(PREFIX)/system.reg: | setup
	@echo "wine: creating prefix $(PREFIX)"
	@$(WINEENV) wineboot --init >/dev/null 2>&1 </dev/null
	@$(WINEENV) wineserver -w

# Wine's server and its background processes start here, detached from any
# pipe, so that test programs' output closes when they end.
wine-up: $(PREFIX)/system.reg
	@$(WINEENV) wineserver -p >/dev/null 2>&1 </dev/null || true  # already running is fine
	@$(WINEENV) wine cmd.exe /c exit >/dev/null 2>&1 </dev/null

# clang-format's check, clang-tidy and cppcheck (scripts/lint.py); the
# compile commands come from configuring the cross build.
lint: configure
	@test -f $(CROSS)/compile_commands.json || cmake $(CROSS) >/dev/null
	@python3 scripts/lint.py $(CROSS) -j $(JOBS)

# Lays out the sources as .clang-format says.
format: setup
	@python3 scripts/lint.py --format

# Ends with why each skipped test was skipped (its first line after
# "Skipped" in the log).
test: all wine-up
	cd $(CROSS) && ctest --output-on-failure -j $(JOBS); status=$$?; \
	  $(WINEENV) wineserver -k >/dev/null 2>&1; \
	  awk '/^\[ RUN +\]/ { name = $$4 } /: Skipped$$/ { getline; print name " skipped: " $$0 }' Testing/Temporary/LastTest.log; \
	  exit $$status

# The fuzz corpus at length (tests/fuzz/fuzz.cpp; make test runs 300 of its
# cases): thousands of broken modules, panel files, scenarios and option
# values through gaugebench, in parallel, ending with a summary line.
FUZZ_CASES ?= 4000
FUZZ_SEED  ?= 1
FUZZ_JOBS  ?= 8
fuzz: all wine-up
	$(WINEENV) wine $(CROSS)/tests/fuzz.exe --cases $(FUZZ_CASES) --seed $(FUZZ_SEED) --jobs $(FUZZ_JOBS) \
	  --work $(abspath $(BUILD))/fuzz; status=$$?; \
	  $(WINEENV) wineserver -k >/dev/null 2>&1; exit $$status

# The scripted flight on the twin panel, with progress and a summary:
# build/demo/panel.png (the last frame), animation.png (the whole run),
# frames/, events.jsonl, report.json, readings.csv and readings.png.
demo: all wine-up
	$(BUILD)/bin/gaugebench run panels/twin/demo.json -o $(BUILD)/demo --plot; status=$$?; \
	  $(WINEENV) wineserver -k >/dev/null 2>&1; exit $$status

# The README's pictures: docs/panel.png, the last frame of the scripted
# flight, and docs/readings.png, its readings plotted; docs/tacho.png, the
# worked example; and docs/test-actual.png and docs/test-diff.png, the
# worked failure of a test (docs/failure/). Run
# after a change to the art, look at them, commit them.
docs: all wine-up
	rm -rf $(BUILD)/docs
	$(BUILD)/bin/gaugebench run panels/twin/demo.json -o $(BUILD)/docs -q --plot && \
	  $(BUILD)/bin/gaugebench render build/examples/tacho.gau --set rpm=2700 --scale 2 -o docs/tacho.png && \
	  { $(BUILD)/bin/gaugebench test docs/failure --out $(BUILD)/docs/failure -q >/dev/null; test $$? -eq 1; }; \
	  status=$$?; $(WINEENV) wineserver -k >/dev/null 2>&1; test $$status -eq 0 && \
	  cp $(BUILD)/docs/panel.png docs/panel.png && cp $(BUILD)/docs/readings.png docs/readings.png && \
	  cp $(BUILD)/docs/failure/rpm.rpm_2450.actual.png docs/test-actual.png && \
	  cp $(BUILD)/docs/failure/rpm.rpm_2450.diff.png docs/test-diff.png

# Redraws the golden pictures of the gauges' tests (tests/gauges/golden/)
# after a deliberate change to the art or the drawing: gaugebench test
# --update replaces those that differ and says which. Look at them, commit.
golden: all wine-up
	$(BUILD)/bin/gaugebench test tests/gauges --update; status=$$?; \
	  $(WINEENV) wineserver -k >/dev/null 2>&1; exit $$status

art: setup
	cmake -S tools/artgen -B $(BUILD)/artgen -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)/artgen
	$(BUILD)/artgen/artgen --art art --panels panels --sheet $(BUILD)/art/contact-sheet.png

clean:
	rm -rf $(BUILD)
