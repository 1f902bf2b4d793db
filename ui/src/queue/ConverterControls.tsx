import { FolderField } from '../FolderField';
import type { ConverterState, ConverterStore } from './converterStore';
import type { StatusCounts } from './types';

interface ControlsProps<K extends string> {
  store: ConverterStore<K>;
  state: ConverterState<K>;
  counts: StatusCounts;
}

/** The output folder, the format and number fields, and the queue-wide buttons. */
export function ConverterControls<K extends string>({ store, state, counts }: ControlsProps<K>) {
  const { config } = store;
  return (
    <div className="controls">
      <FolderField
        label="Output Folder:"
        folder={state.outputFolder}
        placeholder="Select output folder..."
        onBrowse={() => void store.browseFolder()}
      />

      {config.formats && (
        <div className="control-group">
          <label>Output Format:</label>
          <select
            className="segment-input"
            value={state.format}
            onChange={(event) => store.setFormat(event.target.value)}
            style={{ width: 'auto', minWidth: '150px' }}
          >
            {config.formats.map((format) => (
              <option key={format.value} value={format.value}>
                {format.label}
              </option>
            ))}
          </select>
        </div>
      )}

      {config.fields.map((field) => (
        <div className="control-group" key={field.key}>
          <label>{field.label}</label>
          <input
            type="number"
            className="segment-input"
            min={field.min}
            max={field.max}
            value={state.settings[field.key]}
            onChange={(event) => store.setSetting(field.key, Number(event.target.value))}
          />
          {field.suffix}
        </div>
      ))}

      <div className="button-group">
        <button className="btn-primary" onClick={() => void store.addFiles()}>
          {config.addLabel}
        </button>
        <button className="btn-success" onClick={() => void store.convertAll()} disabled={counts.pending === 0}>
          Convert All
        </button>
        <button className="btn-secondary" onClick={() => store.clearCompleted()} disabled={counts.completed === 0}>
          Clear Completed
        </button>
      </div>
    </div>
  );
}
