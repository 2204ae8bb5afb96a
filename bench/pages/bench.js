// Round trips of a trivial command through the page object, timed in batches (the page clock is
// too coarse for one call); the result is read by the program.
window.__runBench = async (batches, per) => {
  const times = [];
  for (let i = 0; i < 20; i++) await window.__host__.invoke('bench_echo', {});
  for (let b = 0; b < batches; b++) {
    const t = performance.now();
    for (let i = 0; i < per; i++) await window.__host__.invoke('bench_echo', {});
    times.push((performance.now() - t) / per);
  }
  return times;
};
