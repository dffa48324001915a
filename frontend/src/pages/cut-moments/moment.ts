// One marked moment as the cutting job reads it: a point in a video with the
// whole seconds of clip kept before and after it.
export type TVideoMoment = {
  video: string;
  value: number;
  before: number;
  after: number;
  name: string;
};
