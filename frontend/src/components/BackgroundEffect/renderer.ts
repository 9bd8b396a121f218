export interface EffectRenderer {
  // Draws one frame at the given effect time (seconds) into the canvas's current size. A renderer with
  // 'presented' may show the frame a little later.
  draw(time: number): void;
  dispose(): void;
  // True when the graphics context is drawn by the CPU (llvmpipe, SwiftShader): every pixel then
  // costs the page's own time.
  readonly software?: boolean;
  // Settles once the canvas first shows a frame, for renderers that draw asynchronously.
  readonly presented?: Promise<void>;
}
