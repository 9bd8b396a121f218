export interface EffectRenderer {
  // Draws one frame at the given effect time (seconds) into the canvas's current size.
  draw(time: number): void;
  dispose(): void;
}
