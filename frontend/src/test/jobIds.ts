// A job id as the back end makes it: the job's start in milliseconds since
// 1970 and its number.
export const jobIdAt = (startedAt: number, number = 1) => `convert-${startedAt}-${number}`;
