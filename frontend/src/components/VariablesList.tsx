export interface PatternVariable {
  key: string;
  description: string;
}

export const patternVariables: Record<string, PatternVariable[]> = {
  'convert-migrate': [
    { key: 'original_name', description: 'Original file name' },
    { key: 'datetime_start', description: 'Creation datetime in (date_time) format' },
    { key: 'datetime_end', description: 'Video end datetime in (date_time) format' },
  ],
  'cut-moments': [
    { key: 'original_video_name', description: 'Original video file name' },
    { key: 'moment_name', description: 'Moment name' },
    { key: 'moment_number', description: 'Moment number (1, 2, 3...)' },
    { key: 'moment_start', description: 'Moment datetime in (date_time) format' },
    { key: 'moment_end', description: 'Moment end datetime in (date_time) format' },
  ],
};

export function variablesOf(storeId: string): PatternVariable[] {
  return (Object.hasOwn(patternVariables, storeId) && patternVariables[storeId]) || [];
}

export function VariablesList({ data }: { data: PatternVariable[] }) {
  return (
    <div className="rounded-lg border border-slate-200 bg-slate-50 p-3 text-sm">
      <p className="mb-1 font-medium text-slate-700">Available variables:</p>
      <ul>
        {data.map((variable) => (
          <li key={variable.key} className="text-slate-600">
            <code className="rounded bg-slate-200 px-1 text-slate-800">{variable.key}</code> - {variable.description}
          </li>
        ))}
      </ul>
    </div>
  );
}
