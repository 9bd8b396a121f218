// A repeating timer whose ticks know whether their series is still the current one:
// stopping (or restarting) bumps the generation, so an answer that arrives for an
// older series can be dropped.
export class PollSeries {
  private generation = 0;
  private timer: ReturnType<typeof setInterval> | undefined;

  constructor(
    private readonly periodMs: number,
    private readonly tick: (current: () => boolean) => unknown,
  ) {}

  start(): void {
    this.stop();
    const generation = this.generation;
    const current = () => generation === this.generation;
    this.timer = setInterval(() => {
      if (current()) void this.tick(current);
    }, this.periodMs);
  }

  stop(): void {
    this.generation++;
    clearInterval(this.timer);
    this.timer = undefined;
  }
}
